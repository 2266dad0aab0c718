// Test helper: a file-size limit for this process, so that the next write
// past `bytes` fails with "File too large" (EFBIG) instead of a signal.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace bm {

class FileSizeLimitForTest {
 public:
  explicit FileSizeLimitForTest(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimitForTest() { setrlimit(RLIMIT_FSIZE, &old_); }
  FileSizeLimitForTest(const FileSizeLimitForTest&) = delete;
  FileSizeLimitForTest& operator=(const FileSizeLimitForTest&) = delete;

 private:
  rlimit old_{};
};

}  // namespace bm
