#include "engine/sync_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "platform/fs.h"
#include "platform/safe_path.h"

namespace bm::engine {
namespace {

// The name components of a path that safe_join accepted, split the same way.
std::vector<std::string> components(std::string_view rel) {
  std::vector<std::string> out;
  std::string part;
  auto flush = [&] {
    if (!part.empty() && part != ".") out.push_back(part);
    part.clear();
  };
  for (char c : rel) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      part.push_back(c);
    }
  }
  flush();
  return out;
}

bool is_link_at(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

struct Parent {
  UniqueFd dir;      // invalid when a folder on the way is missing (and not created)
  std::string leaf;  // the file's own name
};

// Opens the folder that holds the last component, one real folder at a time.
Result<Parent> open_parent(const std::filesystem::path& base, std::string_view rel, bool create) {
  if (!safe_join(base, rel)) return Err(unsafe_path(rel));
  std::vector<std::string> parts = components(rel);
  Parent out;
  out.leaf = parts.back();
  parts.pop_back();
  UniqueFd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    if (errno == ENOENT && !create) return out;
    return Err(os_error(errno));
  }
  constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  for (const std::string& part : parts) {
    int fd = ::openat(dir.get(), part.c_str(), kDirFlags);
    if (fd < 0 && errno == ENOENT) {
      if (!create) return out;
      if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
        return Err(os_error(errno));
      fd = ::openat(dir.get(), part.c_str(), kDirFlags);
    }
    if (fd < 0) {
      int err = errno;
      if (err == ELOOP || (err == ENOTDIR && is_link_at(dir.get(), part)))
        return Err(unsafe_path(rel));
      return Err(os_error(err));
    }
    dir = UniqueFd(fd);
  }
  out.dir = std::move(dir);
  return out;
}

// Removes the folder `name` in `dir` if only empty folders lie below it.
bool remove_empty_tree(int dir, const char* name, int depth) {
  constexpr int kMaxDepth = 64;
  if (depth > kMaxDepth) return false;
  int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    ::close(fd);
    return false;
  }
  bool empty = true;
  while (struct dirent* e = ::readdir(folder)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    bool is_folder = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    if (!is_folder || !remove_empty_tree(fd, e->d_name, depth + 1)) empty = false;
  }
  ::closedir(folder);
  return empty && ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
}

}  // namespace

std::string unsafe_path(std::string_view rel) { return "unsafe path " + std::string(rel); }

Result<UniqueFd> create_file_below(const std::filesystem::path& base, std::string_view rel) {
  BM_ASSIGN_OR_RETURN(Parent parent, open_parent(base, rel, /*create=*/true));
  return open_replacing_link(parent.dir.get(), parent.leaf.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
}

Status check_folders_below(const std::filesystem::path& base, std::string_view rel) {
  BM_TRY(open_parent(base, rel, /*create=*/false));
  return Ok();
}

Status clear_links_below(const std::filesystem::path& base, std::string_view rel) {
  BM_ASSIGN_OR_RETURN(Parent parent, open_parent(base, rel, /*create=*/false));
  if (!parent.dir.valid()) return Ok();
  for (const std::string& name : {parent.leaf, parent.leaf + ".part"}) {
    if (is_link_at(parent.dir.get(), name) && ::unlinkat(parent.dir.get(), name.c_str(), 0) != 0)
      return Err(os_error(errno));
  }
  return Ok();
}

void remove_below(const std::filesystem::path& base, std::string_view rel) {
  Result<Parent> parent = open_parent(base, rel, /*create=*/false);
  if (parent.ok() && parent->dir.valid()) ::unlinkat(parent->dir.get(), parent->leaf.c_str(), 0);
}

void remove_empty_folders_below(const std::filesystem::path& base, std::string_view rel) {
  Result<Parent> parent = open_parent(base, rel, /*create=*/false);
  if (parent.ok() && parent->dir.valid())
    remove_empty_tree(parent->dir.get(), parent->leaf.c_str(), 0);
}

void remove_dropped(const std::filesystem::path& base, const std::vector<std::string>& dropped,
                    const std::vector<library::FileEntry>& keep) {
  std::unordered_set<std::string> kept;
  for (const library::FileEntry& e : keep) {
    if (auto place = safe_join(base, e.path)) kept.insert(place->string());
  }
  for (const std::string& rel : dropped) {
    auto place = safe_join(base, rel);
    if (!place || kept.count(place->string())) continue;
    remove_below(base, rel);
  }
}

}  // namespace bm::engine
