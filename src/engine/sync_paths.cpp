#include "engine/sync_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs.h"
#include "platform/safe_path.h"
#include "platform/sha256.h"

namespace bm::engine {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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
    return Err(fs_error("open", base, errno));
  }
  std::filesystem::path at = base;  // the folder being opened, for failure texts
  for (const std::string& part : parts) {
    at /= part;
    int fd = ::openat(dir.get(), part.c_str(), kDirFlags);
    if (fd < 0 && errno == ENOENT) {
      if (!create) return out;
      if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
        return Err(fs_error("create", at, errno));
      fd = ::openat(dir.get(), part.c_str(), kDirFlags);
    }
    if (fd < 0) {
      int err = errno;
      if (err == ELOOP || (err == ENOTDIR && is_link_at(dir.get(), part)))
        return Err(unsafe_path(rel));
      return Err(fs_error("open", at, err));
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
  int fd = ::openat(dir, name, kDirFlags);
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

// The names that each folder below `base` lists, read once per folder.
class Listings {
 public:
  explicit Listings(const std::filesystem::path& base) : base_(base) {}

  // Whether each component of `rel` is a name that its folder lists, spelt
  // alike. A drive that folds case or normalises names also opens a path
  // spelt otherwise.
  bool spelt_as_listed(std::string_view rel) {
    std::string folder;
    for (const std::string& part : components(rel)) {
      if (!names_in(folder).count(part)) return false;
      folder += folder.empty() ? part : "/" + part;
    }
    return true;
  }

 private:
  const std::unordered_set<std::string>& names_in(const std::string& folder) {
    auto [at, added] = names_.try_emplace(folder);
    if (added) at->second = read_names(folder);
    return at->second;
  }

  std::unordered_set<std::string> read_names(const std::string& folder) const {
    std::unordered_set<std::string> out;
    UniqueFd dir;
    if (folder.empty()) {
      dir = UniqueFd(::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else {
      Result<Parent> parent = open_parent(base_, folder, /*create=*/false);
      if (!parent.ok() || !parent->dir.valid()) return out;
      dir = UniqueFd(::openat(parent->dir.get(), parent->leaf.c_str(), kDirFlags));
    }
    DIR* listing = dir.valid() ? ::fdopendir(dir.get()) : nullptr;
    if (!listing) return out;
    dir.release();
    while (struct dirent* e = ::readdir(listing)) out.insert(e->d_name);
    ::closedir(listing);
    return out;
  }

  const std::filesystem::path base_;
  std::unordered_map<std::string, std::unordered_set<std::string>> names_;
};

// The components of `rel`, joined by "/", with ASCII letters in lower case:
// one key for the spellings that a drive folding case opens as one file.
std::string fold_ascii_case(std::string_view rel) {
  std::string out;
  for (const std::string& part : components(rel)) {
    if (!out.empty()) out += '/';
    for (char c : part) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Digest of the regular file `leaf` in `dir`, opened without following a link.
Result<std::string> digest_at(int dir, const std::string& leaf) {
  UniqueFd file(::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return Err(os_error(errno));
  return sha256_file("/proc/self/fd/" + std::to_string(file.get()));
}

// The files of a release, for telling whether a name that is to go opens one
// of them. On a drive that folds case or normalises names, "Images.rpa" of the
// old release and "images.rpa" of the new one are one file: deleting the old
// name deletes the new file.
class KeptFiles {
 public:
  KeptFiles(const std::filesystem::path& base, const std::vector<library::FileEntry>& keep)
      : base_(base), listings_(base) {
    for (const library::FileEntry& e : keep) {
      if (safe_join(base, e.path))
        files_.push_back({&e, components(e.path).size(), listings_.spelt_as_listed(e.path),
                          fold_ascii_case(e.path)});
    }
  }

  // Whether the regular file `st`, at `rel` in `parent`, is a kept file under
  // another spelling: one spelt alike but for the case of its letters, the
  // same inode, or, since a FUSE driver may number inodes by spelling, the
  // kept file's content. Two names that their folders
  // both list are two files (hard links to one inode too), so on a drive that
  // tells names apart nothing is kept here.
  bool opened_by(const Parent& parent, std::string_view rel, const struct stat& st) {
    const size_t depth = components(rel).size();
    const bool listed = listings_.spelt_as_listed(rel);
    const std::string folded = fold_ascii_case(rel);
    for (const Kept& k : files_) {
      if (!(listed && k.listed) && k.folded == folded) return true;
    }
    // A name that no folder lists as spelt is no file of its own: it opens a
    // listed one, through the drive's case folding. What opens under it may be
    // the kernel's cached view of the file that name stood for before the
    // update (its old size, its old bytes), so its content cannot tell. Only a
    // plain ASCII name can be told by its letters alone: nothing of the release
    // is spelt like it, so the file it opens is one the release dropped.
    if (!listed) return !is_ascii(rel);
    std::vector<const library::FileEntry*> same_drive;
    for (const Kept& k : files_) {
      if (k.depth != depth || (listed && k.listed)) continue;
      Result<Parent> at = open_parent(base_, k.entry->path, /*create=*/false);
      struct stat kept;
      if (!at.ok() || !at->dir.valid() ||
          ::fstatat(at->dir.get(), at->leaf.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      if (kept.st_dev != st.st_dev) continue;
      if (kept.st_ino == st.st_ino) return true;
      same_drive.push_back(k.entry);
    }
    if (same_drive.empty()) return false;
    Result<std::string> digest = digest_at(parent.dir.get(), parent.leaf);
    if (!digest.ok()) return true;  // left in place rather than risked
    for (const library::FileEntry* e : same_drive) {
      if (e->sha256 == *digest) return true;
    }
    return false;
  }

 private:
  struct Kept {
    const library::FileEntry* entry;
    size_t depth;  // components: a spelling changes no folder
    bool listed;
    std::string folded;  // its components, ASCII letters in lower case
  };

  const std::filesystem::path base_;
  Listings listings_;
  std::vector<Kept> files_;
};

}  // namespace

std::string unsafe_path(std::string_view rel) { return "unsafe path " + std::string(rel); }

Result<UniqueFd> create_file_below(const std::filesystem::path& base, std::string_view rel) {
  BM_ASSIGN_OR_RETURN(Parent parent, open_parent(base, rel, /*create=*/true));
  Result<UniqueFd> file =
      open_replacing_link(parent.dir.get(), parent.leaf.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (!file.ok()) return Err(fs_error("create", base / rel, file.error()));
  return file;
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
      return Err(
          fs_error("remove", base / (std::string(rel) + name.substr(parent.leaf.size())), errno));
  }
  return Ok();
}

NotAFolder not_a_folder_on_the_way(const std::filesystem::path& base, std::string_view rel) {
  std::vector<std::string> parts = components(rel);
  if (parts.empty() || !safe_join(base, rel)) return {};
  parts.pop_back();
  UniqueFd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  NotAFolder out;
  for (const std::string& part : parts) {
    if (!dir.valid()) return {};
    out.rel += out.rel.empty() ? part : "/" + part;
    struct stat st;
    if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
      out.kind = S_ISLNK(st.st_mode) ? NotAFolder::kLink : NotAFolder::kOther;
      return out;
    }
    dir = UniqueFd(::openat(dir.get(), part.c_str(), kDirFlags));
  }
  return {};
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
  std::optional<KeptFiles> kept_files;
  for (const std::string& rel : dropped) {
    auto place = safe_join(base, rel);
    if (!place || kept.count(place->string())) continue;
    Result<Parent> parent = open_parent(base, rel, /*create=*/false);
    if (!parent.ok() || !parent->dir.valid()) continue;
    struct stat st;
    if (::fstatat(parent->dir.get(), parent->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      if (!kept_files) kept_files.emplace(base, keep);
      if (kept_files->opened_by(*parent, rel, st)) continue;
    }
    ::unlinkat(parent->dir.get(), parent->leaf.c_str(), 0);
  }
}

}  // namespace bm::engine
