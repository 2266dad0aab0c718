// Test helper: removes a test's scratch folder whatever the test left in it:
// folders it made read-only (which stop a plain user's removal, not root's)
// and file systems mounted below it (a desktop portal's document store under
// a runtime folder, a disk image), which would otherwise stay mounted.
#pragma once

#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace bm {

// The mount points at or below `dir`, deepest first.
inline std::vector<std::string> mounts_below(const std::filesystem::path& dir) {
  std::error_code ec;
  const std::string root = std::filesystem::weakly_canonical(dir, ec).string();
  std::vector<std::string> found;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, source, point;
    fields >> id >> parent >> device >> source >> point;  // the mount point is the fifth
    if (point == root || point.rfind(root + "/", 0) == 0) found.push_back(point);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a > b; });
  return found;
}

// Detaches every mount at or below `dir`: root does it itself, a plain user
// through FUSE's own helper (which may detach only that user's FUSE mounts).
inline void unmount_below(const std::filesystem::path& dir) {
  for (const std::string& point : mounts_below(dir)) {
    if (::umount2(point.c_str(), MNT_DETACH) == 0) continue;
    for (const char* helper : {"fusermount3", "fusermount"}) {
      std::vector<char*> argv{const_cast<char*>(helper), const_cast<char*>("-u"),
                              const_cast<char*>("-z"), const_cast<char*>(point.c_str()), nullptr};
      pid_t pid;
      int status = 0;
      if (::posix_spawnp(&pid, helper, nullptr, nullptr, argv.data(), environ) != 0) continue;
      ::waitpid(pid, &status, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
    }
  }
}

// Gives the owner back the right to list and change each folder below `dir`.
inline void make_writable(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  ::chmod(dir.c_str(), (st.st_mode & 07777) | S_IRWXU);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    make_writable(entry.path());
}

// Removes `dir` with everything in it and mounted below it.
inline void remove_tree(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  unmount_below(dir);
  make_writable(dir);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace bm
