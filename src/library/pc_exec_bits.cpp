#include "library/pc_exec_bits.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/folder_walk.h"
#include "platform/program_file.h"
#include "platform/unique_fd.h"

namespace bm::library {

namespace {

// Opened without following a link, and only when it is still the regular file
// that was listed, so a file swapped for a link or a device meanwhile is left alone.
void mark_if_listed_program(int dir, const char* name, const struct stat& listed) {
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_ino != listed.st_ino || st.st_dev != listed.st_dev)
    return;
  mark_if_program(fd.get());
}

void mark_folder(int dir_fd, int depth) {
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
  const int fd = ::dirfd(dir);
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      mark_if_listed_program(fd, name.c_str(), st);
    } else if (S_ISDIR(st.st_mode) && depth < kMaxWalkDepth) {
      const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) mark_folder(sub, depth + 1);
    }
  }
  ::closedir(dir);
}

}  // namespace

void restore_pc_exec_bits(const std::filesystem::path& install) {
  // The install folder itself may be reached through a link (a games folder on another disk).
  const int root = ::open(install.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root >= 0) mark_folder(root, 1);
}

}  // namespace bm::library
