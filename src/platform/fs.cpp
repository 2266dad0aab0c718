#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <system_error>

namespace bm {

namespace sfs = std::filesystem;

std::string os_error(int errnum) { return std::system_category().message(errnum); }

std::string fs_error(std::string_view action, const sfs::path& path, std::string_view why) {
  return "Cannot " + std::string(action) + " " + path.string() + ": " + std::string(why);
}

std::string fs_error(std::string_view action, const sfs::path& path, int errnum) {
  return fs_error(action, path, os_error(errnum));
}

namespace {

// Fills the new temporary file `tmp` open at `fd`, flushes it to disk (the
// rename must not outrun the data) and renames it over `path`; `tmp` is
// removed on failure.
Status commit_temp(UniqueFd fd, const sfs::path& tmp, const sfs::path& path,
                   std::string_view data) {
  Status s = write_all(fd.get(), data.data(), data.size());
  if (!s.ok()) s = Err(fs_error("write", path, s.error()));
  if (s.ok() && ::fsync(fd.get()) != 0) s = Err(fs_error("write", path, errno));
  if (::close(fd.release()) != 0 && s.ok()) s = Err(fs_error("write", path, errno));
  if (s.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) s = Err(fs_error("replace", path, errno));
  if (!s.ok()) ::unlink(tmp.c_str());
  return s;
}

// Makes a rename into the folder of `path` durable; a failure here loses
// nothing already written.
void sync_folder_of(const sfs::path& path) {
  sfs::path parent = path.parent_path().empty() ? sfs::path(".") : path.parent_path();
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

// A name no other writer in this or another process picks at the same time.
std::string temp_name(const sfs::path& target) {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1)) + "-" + std::to_string(rng() % 1000000);
}

// The writer's process id when `name` is a temporary file of `target_name`
// made by temp_name.
std::optional<pid_t> temp_writer(std::string_view name, std::string_view target_name) {
  const std::string prefix = "." + std::string(target_name) + ".tmp-";
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  name.remove_prefix(prefix.size());
  uint64_t fields[3];
  for (size_t i = 0; i < 3; ++i) {
    size_t end = i < 2 ? name.find('-') : name.size();
    std::string_view digits = name.substr(0, end);
    if (end == std::string_view::npos || digits.empty() || digits.size() > 19) return std::nullopt;
    auto [at, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fields[i]);
    if (ec != std::errc() || at != digits.data() + digits.size()) return std::nullopt;
    name.remove_prefix(i < 2 ? end + 1 : end);
  }
  if (fields[0] == 0 || fields[0] > static_cast<uint64_t>(std::numeric_limits<pid_t>::max()))
    return std::nullopt;
  return static_cast<pid_t>(fields[0]);
}

// Removes the temporary files of `target` that a writer killed before its
// rename left behind: only plain files whose writer process is gone, never
// one a live process may still be writing. Every failure is ignored.
void remove_orphaned_temps(const sfs::path& target) {
  const sfs::path folder = target.parent_path().empty() ? sfs::path(".") : target.parent_path();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::string target_name = target.filename().string();
  std::vector<std::string> orphans;
  while (dirent* e = ::readdir(dir)) {
    std::optional<pid_t> writer = temp_writer(e->d_name, target_name);
    if (!writer || *writer == ::getpid()) continue;
    if (::kill(*writer, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      orphans.emplace_back(e->d_name);
  }
  for (const std::string& name : orphans) ::unlinkat(::dirfd(dir), name.c_str(), 0);
  ::closedir(dir);
}

// `p` without "." and ".." components or a trailing separator.
sfs::path clean(const sfs::path& p) {
  sfs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

// Whether `p` is `anc` or lies inside it, component by component.
bool is_within(const sfs::path& p, const sfs::path& anc) {
  auto a = anc.begin();
  auto b = p.begin();
  for (; a != anc.end(); ++a, ++b) {
    if (b == p.end() || *a != *b) return false;
  }
  return true;
}

// `p` as written and with links resolved.
std::vector<sfs::path> forms(const sfs::path& p) {
  std::vector<sfs::path> out{clean(p)};
  std::error_code ec;
  sfs::path real = sfs::weakly_canonical(out[0], ec);
  if (!ec) out.push_back(clean(real));
  return out;
}

// The folder a delete of `target` would really remove: the folders above it
// with links resolved, its own last component not (a link there is removed as
// a link). Checking and deleting this one path keeps "x/link/.." from meaning
// one folder to the check and another to the delete.
Result<sfs::path> delete_target(const sfs::path& target) {
  sfs::path t = target;
  while (!t.has_filename() && t.has_relative_path()) t = t.parent_path();
  std::error_code ec;
  sfs::path real;
  if (!t.has_relative_path()) {
    real = t;
  } else if (t.filename() == "." || t.filename() == "..") {
    real = sfs::canonical(t, ec);
  } else {
    real = sfs::canonical(t.parent_path(), ec) / t.filename();
  }
  if (ec) return Err(ec.message());
  return real;
}

Result<sfs::path> checked_delete_target(const sfs::path& target,
                                        const std::vector<sfs::path>& protected_dirs) {
  if (target.empty()) return Err("refusing to delete an empty path");
  if (!target.is_absolute()) return Err("refusing to delete a relative path: " + target.string());
  BM_ASSIGN_OR_RETURN(sfs::path real, delete_target(target));
  if (real == real.root_path() || clean(target) == target.root_path())
    return Err("refusing to delete the root folder");
  std::vector<sfs::path> guarded{home_folder()};
  guarded.insert(guarded.end(), protected_dirs.begin(), protected_dirs.end());
  for (const sfs::path& g : guarded) {
    if (g.empty() || !g.is_absolute()) continue;
    for (const sfs::path& gf : forms(g)) {
      if (is_within(gf, real) || is_within(gf, clean(target)))
        return Err("refusing to delete " + target.string() + ": it is or holds " + gf.string());
    }
  }
  return real;
}

Status remove_inside(int dirfd);

Status remove_entry(int dirfd, const char* name) {
  int child = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (child < 0) {
    // Not a folder (or a link to one): removed as a plain entry.
    if (errno != ENOTDIR && errno != ELOOP) return Err(os_error(errno));
    if (::unlinkat(dirfd, name, 0) != 0) return Err(os_error(errno));
    return Ok();
  }
  BM_TRY(remove_inside(child));
  if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0) return Err(os_error(errno));
  return Ok();
}

// Removes everything inside the folder open at `dirfd` and closes it.
Status remove_inside(int dirfd) {
  DIR* dir = ::fdopendir(dirfd);
  if (!dir) {
    int err = errno;
    ::close(dirfd);
    return Err(os_error(err));
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  if (errno != 0) {
    int err = errno;
    ::closedir(dir);
    return Err(os_error(err));
  }
  for (const std::string& name : names) {
    Status s = remove_entry(::dirfd(dir), name.c_str());
    if (!s.ok()) {
      ::closedir(dir);
      return s;
    }
  }
  ::closedir(dir);
  return Ok();
}

}  // namespace

Status write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_error(errno));
    }
    if (n == 0) return Err("failed to write whole buffer");
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Ok();
}

Result<UniqueFd> open_replacing_link(int dir, const char* name, int flags, mode_t mode) {
  UniqueFd fd(::openat(dir, name, flags, mode));
  if (!fd.valid() && errno == ELOOP) {
    if (::unlinkat(dir, name, 0) != 0) return Err(os_error(errno));
    fd = UniqueFd(::openat(dir, name, flags, mode));
  }
  if (!fd.valid()) return Err(os_error(errno));
  return fd;
}

Status read_blocks(const sfs::path& path, size_t block_size,
                   const std::function<void(const char*, size_t)>& sink) {
  // Non-blocking open and the type check keep a FIFO or a device at the path
  // from hanging the caller; regular files read as usual.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Err(os_error(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err(S_ISDIR(st.st_mode) ? os_error(EISDIR) : std::string("not a regular file"));
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  thread_local std::vector<char> buffer;
  if (buffer.size() < block_size) buffer.resize(block_size);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), block_size);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Err(os_error(err));
    }
    if (n == 0) break;
    sink(buffer.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return Ok();
}

Result<std::string> read_file(const sfs::path& path) {
  std::string out;
  BM_TRY(read_blocks(path, 1 << 16, [&](const char* data, size_t n) { out.append(data, n); }));
  return out;
}

Status create_folders(const sfs::path& dir) {
  std::error_code ec;
  sfs::create_directories(dir, ec);
  if (ec) return Err(fs_error("create", dir, ec.message()));
  return Ok();
}

bool is_temp_file_of(std::string_view name, std::string_view target_name) {
  return temp_writer(name, target_name).has_value();
}

Status write_file_atomic(const sfs::path& path, std::string_view data) {
  sfs::path tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = path.parent_path() / temp_name(path);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt > 16)) return Err(fs_error("write", path, errno));
  }
  BM_TRY(commit_temp(UniqueFd(fd), tmp, path, data));
  remove_orphaned_temps(path);
  sync_folder_of(path);
  return Ok();
}

Status write_file_atomic_via(const sfs::path& path, const sfs::path& temp, std::string_view data) {
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return Err(fs_error("write", path, errno));
  BM_TRY(commit_temp(std::move(fd), temp, path, data));
  sync_folder_of(path);
  return Ok();
}

sfs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_dir)
    return pw.pw_dir;
  return {};
}

Status check_folder_delete(const sfs::path& target, const std::vector<sfs::path>& protected_dirs) {
  BM_TRY(checked_delete_target(target, protected_dirs));
  return Ok();
}

Status delete_folder_tree(const sfs::path& target, const std::vector<sfs::path>& protected_dirs) {
  BM_ASSIGN_OR_RETURN(sfs::path real, checked_delete_target(target, protected_dirs));
  struct stat st {};
  if (::lstat(real.c_str(), &st) != 0) return Err(os_error(errno));
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(real.c_str()) != 0) return Err(os_error(errno));
    return Ok();
  }
  if (!S_ISDIR(st.st_mode)) return Err(os_error(ENOTDIR));
  int fd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err(os_error(errno));
  BM_TRY(remove_inside(fd));
  if (::rmdir(real.c_str()) != 0) return Err(os_error(errno));
  return Ok();
}

}  // namespace bm
