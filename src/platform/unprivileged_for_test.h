// Test helper: runs one case as an unprivileged user, so that permission
// checks apply even where the tests run as root (as `./run test` does here):
// root reads and writes everything, and "Permission denied" would never show.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace bm {

// The "nobody" user and group of Debian.
inline constexpr uid_t kUnprivilegedId = 65534;

// Runs `fn` in a forked child and answers the text it answered. When this
// process is root, the child first gives `tree` (the test's own folder, with
// everything in it; modes stay as they are) to the unprivileged user and then
// becomes that user, so that `tree` is that user's own and only the modes the
// test set stand in its way. `fn` must not use the test framework's
// assertions: the parent checks the text.
inline std::string run_unprivileged(const std::filesystem::path& tree,
                                    const std::function<std::string()>& fn) {
  int out[2];
  if (::pipe(out) != 0) return std::string("test error: pipe: ") + std::strerror(errno);
  pid_t pid = ::fork();
  if (pid < 0) return std::string("test error: fork: ") + std::strerror(errno);
  if (pid == 0) {
    ::close(out[0]);
    std::string answer;
    if (::geteuid() == 0) {
      std::error_code ec;
      bool handed = ::lchown(tree.c_str(), kUnprivilegedId, kUnprivilegedId) == 0;
      for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
           handed && !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        handed = ::lchown(it->path().c_str(), kUnprivilegedId, kUnprivilegedId) == 0;
      if (!handed || ec) {
        answer = "test error: cannot hand the folder to the unprivileged user";
      } else if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 ||
                 ::setuid(kUnprivilegedId) != 0) {
        answer = std::string("test error: cannot drop privileges: ") + std::strerror(errno);
      }
    }
    if (answer.empty()) answer = fn();
    for (size_t at = 0; at < answer.size();) {
      ssize_t n = ::write(out[1], answer.data() + at, answer.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "test error: the unprivileged child did not end normally";
  return answer;
}

}  // namespace bm
