// The SHA-256 of a partial file while it grows, so that the digest is ready
// soon after the last byte is written. Inline, the writer hands over each
// chunk as it lies in the transfer's own buffer (nothing is copied or queued)
// after the bytes a resumed file already held were read back. Following, a
// thread of its own reads the written bytes back from the file (the page
// cache) a little behind the writer, for a lone transfer or a large file that
// would otherwise write and hash on one thread. Either way the memory used is
// bounded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/result.h"
#include "platform/sha256.h"

namespace bm::engine {

class PartDigest {
 public:
  // `fd` is open for reading and stays open until finish() or destruction.
  PartDigest(int fd, uint64_t already, bool follow);
  ~PartDigest();
  PartDigest(const PartDigest&) = delete;
  PartDigest& operator=(const PartDigest&) = delete;

  // `len` bytes at `data` were just appended to the file.
  void wrote(const char* data, size_t len);

  // The digest of everything written, once the writer is done.
  Result<std::string> finish();

 private:
  void wake();

  void follow_writes();

  const int fd_;
  std::atomic<uint64_t> written_;
  std::atomic<bool> waiting_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable changed_;
  std::thread thread_;
  // The hashing side's own; read by the writer only after the thread ended.
  Sha256 sha_;
  std::vector<char> buf_;
  std::string error_;
};

}  // namespace bm::engine
