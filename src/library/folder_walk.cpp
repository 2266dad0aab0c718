/*
 * Walks directory trees recursively with opendir, readdir and stat to list files, find a game
 * folder or set execute bits. Each walk puts its root on a WalkPath, then enters a subfolder,
 * recurses and leaves it again, so the path holds just the folders from the root to the current
 * one. A folder's names are read in full and its handle closed before the walk descends. The scan
 * hands a failed listing up to its caller; the other two walks pass over a folder they cannot
 * list.
 */
#include "library/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "library/folder_files.h"
#include "platform/fs.h"
#include "platform/unicode.h"

namespace bm::library {

namespace sfs = std::filesystem;

namespace {

using FolderId = std::pair<dev_t, ino_t>;

// The folders on the current walk path; a folder already on it is a link
// cycle and is not entered again.
class WalkPath {
 public:
  // True means the folder was pushed and leave() must follow; after false it must not. An entered
  // root takes one of the 256 places, so folders are entered down to 255 levels below it.
  bool enter(const struct stat& st) {
    FolderId id{st.st_dev, st.st_ino};
    if (path_.size() >= static_cast<size_t>(kMaxWalkDepth)) return false;
    // Only the current path is searched, so a folder that two sibling links lead to is walked
    // under both.
    if (std::find(path_.begin(), path_.end(), id) != path_.end()) return false;
    path_.push_back(id);
    return true;
  }
  void leave() { path_.pop_back(); }

 private:
  std::vector<FolderId> path_;
};

// The names in a folder, in the order the file system hands them out.
Result<std::vector<std::string>> list_names(const sfs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return Err(os_error(errno));
  std::vector<std::string> names;
  for (;;) {
    // readdir answers null both at the end and on an error; only errno tells them apart.
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) break;
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // Kept now because closedir may overwrite errno.
  int err = errno;
  ::closedir(dir);
  if (err != 0) return Err(os_error(err));
  return names;
}

// The marker, the state file, and what a writer of theirs killed before its
// rename left beside them: none is a game file.
bool is_own_file(std::string_view rel) {
  // rel is the whole path below the root, so a file of the same name in a subfolder does not equal
  // it and stays listed.
  for (std::string_view own : {kStateFile, kMarkerFile}) {
    if (rel == own || is_temp_file_of(rel, own)) return true;
  }
  return false;
}

// Metadata with links followed; false when there is none (dangling link...).
bool stat_follow(const sfs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

Status scan_walk(const sfs::path& folder, const std::string& rel_prefix, WalkPath& path,
                 std::vector<FileEntry>& out) {
  BM_ASSIGN_OR_RETURN(std::vector<std::string> names, list_names(folder));
  for (const std::string& name : names) {
    sfs::path p = folder / name;
    std::string rel = rel_prefix + name;
    struct stat st {};
    if (!stat_follow(p, st)) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!path.enter(st)) continue;
      Status s = scan_walk(p, rel + "/", path, out);
      // Left before the status is checked, so the path stays balanced when a subfolder fails.
      path.leave();
      BM_TRY(s);
    } else if (S_ISREG(st.st_mode)) {
      std::string text = to_valid_utf8(rel);
      std::replace(text.begin(), text.end(), '\\', '/');
      if (is_own_file(text)) continue;
      out.push_back(FileEntry{std::move(text), static_cast<uint64_t>(st.st_size), "", {}});
    }
  }
  return Ok();
}

// budget counts the levels still to be listed: starting from 6, a/b/c/d/e is listed with 1 left,
// so a game folder in it is found, while a/b/c/d/e/f is not listed.
std::optional<sfs::path> game_search(const sfs::path& folder, int budget, WalkPath& path) {
  if (budget == 0) return std::nullopt;
  Result<std::vector<std::string>> names = list_names(folder);
  if (!names.ok()) return std::nullopt;
  for (const std::string& name : *names) {
    sfs::path p = folder / name;
    struct stat st {};
    if (!stat_follow(p, st) || !S_ISDIR(st.st_mode)) continue;
    if (name == "game") return p;
    if (!path.enter(st)) continue;
    std::optional<sfs::path> found = game_search(p, budget - 1, path);
    path.leave();
    if (found) return found;
  }
  return std::nullopt;
}

void add_exec_bits(const sfs::path& macos) {
  Result<std::vector<std::string>> names = list_names(macos);
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    sfs::path p = macos / name;
    struct stat st {};
    // 0640 becomes 0751; the mask drops the file type bits that st_mode also carries.
    if (stat_follow(p, st) && S_ISREG(st.st_mode)) ::chmod(p.c_str(), (st.st_mode & 07777) | 0111);
  }
}

void exec_walk(const sfs::path& folder, const std::string& folder_name, WalkPath& path) {
  Result<std::vector<std::string>> names = list_names(folder);
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    sfs::path p = folder / name;
    struct stat st {};
    if (!stat_follow(p, st) || !S_ISDIR(st.st_mode)) continue;
    if (name == "MacOS" && folder_name == "Contents") add_exec_bits(p);
    if (!path.enter(st)) continue;
    exec_walk(p, name, path);
    path.leave();
  }
}

// Enters the root itself so a link back to it counts as a cycle.
bool enter_root(const sfs::path& root, WalkPath& path) {
  struct stat st {};
  return stat_follow(root, st) && path.enter(st);
}

}  // namespace

Result<std::vector<FileEntry>> scan_folder_files(const sfs::path& root) {
  std::vector<FileEntry> out;
  WalkPath path;
  enter_root(root, path);
  BM_TRY(scan_walk(root, "", path, out));
  return out;
}

std::optional<sfs::path> find_game_dir(const sfs::path& install) {
  sfs::path direct = install / "game";
  struct stat st {};
  // Checked first because the listing order could otherwise reach x/game before it.
  if (stat_follow(direct, st) && S_ISDIR(st.st_mode)) return direct;
  WalkPath path;
  enter_root(install, path);
  return game_search(install, 6, path);
}

void restore_mac_exec_bits(const sfs::path& install) {
  WalkPath path;
  enter_root(install, path);
  // App.app/Contents/ keeps its last slash in normal form and so has no filename; its parent path
  // yields Contents, and a MacOS folder directly inside then matches.
  sfs::path clean = install.lexically_normal();
  if (!clean.has_filename()) clean = clean.parent_path();
  exec_walk(install, clean.filename().string(), path);
}

}  // namespace bm::library
