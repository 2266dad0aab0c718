#include "library/install_index.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "library/folder_files.h"
#include "platform/fs.h"

namespace bm::library {

namespace sfs = std::filesystem;

namespace {

constexpr char kInUse[] = "the install index is in use by another launcher process";

// Serialises every read and read-modify-write of the index in this process.
// Never held while waiting for another process.
std::mutex& index_mutex() {
  static std::mutex m;
  return m;
}

// Serialises the edits of this process, so that they queue here rather than
// poll the flock one after another.
std::timed_mutex& edit_mutex() {
  static std::timed_mutex m;
  return m;
}

std::atomic<int64_t> lock_wait_ms{10'000};

// Takes the exclusive flock on `fd` by `deadline`. Polled rather than
// blocking, so that the wait ends without a signal.
Status lock_by(int fd, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Ok();
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Err(os_error(errno));
    if (std::chrono::steady_clock::now() >= deadline) return Err(kInUse);
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// An edit's hold on the index: this process's edit lock, an exclusive flock
// on the folder that holds the index, so that two launcher processes on one
// home (another session, another seat) never lose each other's edits, then
// the lock that reads take too. The folder, not the file: each write replaces
// the file by a new one. The reads' lock comes last, so that reads never wait
// behind another process. All within one bound.
class EditLock {
 public:
  explicit EditLock(const sfs::path& index) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms.load());
    edit_ = std::unique_lock(edit_mutex(), deadline);
    if (!edit_.owns_lock()) {
      status_ = Err(kInUse);
      return;
    }
    const sfs::path folder = index.has_parent_path() ? index.parent_path() : sfs::path(".");
    status_ = create_folders(folder);
    if (!status_.ok()) return;
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      status_ = Err(os_error(errno));
      return;
    }
    status_ = lock_by(fd_, deadline);
    if (status_.ok()) read_ = std::unique_lock(index_mutex());
  }
  ~EditLock() {
    if (read_.owns_lock()) read_.unlock();
    if (fd_ >= 0) ::close(fd_);  // releases the flock
  }
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;

  const Status& status() const { return status_; }

 private:
  std::unique_lock<std::timed_mutex> edit_;
  Status status_ = Ok();
  int fd_ = -1;
  std::unique_lock<std::mutex> read_;
};

bool same_key(const InstallRecord& r, std::string_view slug, std::string_view platform) {
  return r.slug == slug && r.platform == platform;
}

// The records of the index; `damaged` when the file was read (not empty)
// but its records cannot be parsed.
struct Loaded {
  std::vector<InstallRecord> records;
  bool damaged = false;
};

bool absent(const sfs::path& index) {
  struct stat st;
  return ::lstat(index.c_str(), &st) != 0 && errno == ENOENT;
}

// A missing index is empty. Any other failure to read it (no permission, too
// many open files, an I/O error, a folder in its place) says nothing about
// what it holds, so it is the caller's error rather than damage.
Result<Loaded> load(const sfs::path& index) {
  Result<std::string> text = read_file(index);
  if (!text.ok()) {
    if (absent(index)) return Loaded{};
    return std::move(text).take_error();
  }
  if (text->empty()) return Loaded{};  // nothing in it to lose
  Result<json::Value> doc = json::parse(*text);
  if (!doc.ok()) return Loaded{{}, true};
  Result<std::vector<InstallRecord>> list =
      json::read_list<InstallRecord>(*doc, read_install_record);
  if (!list.ok()) return Loaded{{}, true};
  return Loaded{std::move(list).value(), false};
}

std::vector<InstallRecord> read_unlocked(const sfs::path& index) {
  Result<Loaded> loaded = load(index);
  if (!loaded.ok()) return {};
  return std::move(loaded->records);
}

// "installed.json.damaged-20261217T103628Z", with "-2", "-3"... when taken.
// Only edits call it, under the flock, so no other launcher takes the name
// between the test and the rename.
Result<sfs::path> keep_aside(const sfs::path& index) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = index.string() + ".damaged-" + stamp;
  sfs::path aside = base;
  struct stat st;
  for (int n = 2; ::lstat(aside.c_str(), &st) == 0; ++n) aside = base + "-" + std::to_string(n);
  if (::rename(index.c_str(), aside.c_str()) != 0) return Err(os_error(errno));
  return aside;
}

// The records an edit starts from; a failed read fails the edit, which then
// changes nothing. An index that was read but cannot be parsed counts as
// empty, and, when the edit is to write (`replacing`), it is moved aside
// first, so that the write never destroys the records it may still hold.
Result<std::vector<InstallRecord>> read_for_edit(const sfs::path& index, bool replacing) {
  BM_ASSIGN_OR_RETURN(Loaded loaded, load(index));
  if (loaded.damaged && replacing) {
    BM_ASSIGN_OR_RETURN(sfs::path aside, keep_aside(index));
    std::fprintf(stderr, "the install index could not be read; it is kept as %s\n", aside.c_str());
  }
  return std::move(loaded.records);
}

Status write_unlocked(const sfs::path& index, const std::vector<InstallRecord>& records) {
  if (index.has_parent_path()) BM_TRY(create_folders(index.parent_path()));
  return write_file_atomic(index, install_records_to_json(records).dump());
}

// The first record of the key, or end.
std::vector<InstallRecord>::iterator first_of(std::vector<InstallRecord>& list,
                                              std::string_view slug, std::string_view platform) {
  return std::find_if(list.begin(), list.end(),
                      [&](const InstallRecord& r) { return same_key(r, slug, platform); });
}

void drop_key(std::vector<InstallRecord>& list, std::string_view slug, std::string_view platform) {
  std::erase_if(list, [&](const InstallRecord& r) { return same_key(r, slug, platform); });
}

}  // namespace

std::string default_pc() { return "pc"; }

Result<InstallRecord> read_install_record(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(
      json::Fields f,
      json::read_fields(
          v, "struct InstallRecord",
          {{"slug"}, {"installPath"}, {"version"}, {"platform", false}, {"launchExe", false}}));
  InstallRecord r;
  BM_ASSIGN_OR_RETURN(r.slug, json::read_text(*f[0]));
  BM_ASSIGN_OR_RETURN(r.install_path, json::read_text(*f[1]));
  BM_ASSIGN_OR_RETURN(r.version, json::read_text(*f[2]));
  BM_ASSIGN_OR_RETURN(r.platform, json::text_or(f[3], default_pc()));
  BM_ASSIGN_OR_RETURN(r.launch_exe, json::optional_text(f[4]));
  return r;
}

json::Value install_record_to_json(const InstallRecord& r) {
  json::Value o = json::Value::object();
  o.add("slug", r.slug);
  o.add("installPath", r.install_path);
  o.add("version", r.version);
  o.add("platform", r.platform);
  if (r.launch_exe) o.add("launchExe", *r.launch_exe);
  return o;
}

json::Value install_records_to_json(const std::vector<InstallRecord>& list) {
  json::Value out = json::Value::array();
  for (const InstallRecord& r : list) out.push_back(install_record_to_json(r));
  return out;
}

sfs::path index_path(const sfs::path& data_dir) { return data_dir / "installed.json"; }

std::chrono::milliseconds index_lock_wait() {
  return std::chrono::milliseconds(lock_wait_ms.load());
}

void set_index_lock_wait(std::chrono::milliseconds wait) { lock_wait_ms = wait.count(); }

std::vector<InstallRecord> read_index(const sfs::path& index) {
  std::lock_guard lock(index_mutex());
  return read_unlocked(index);
}

std::optional<InstallRecord> find_record(const sfs::path& index, std::string_view slug,
                                         std::string_view platform) {
  for (InstallRecord& r : read_index(index)) {
    if (same_key(r, slug, platform)) return std::move(r);
  }
  return std::nullopt;
}

Status write_index(const sfs::path& index, const std::vector<InstallRecord>& records) {
  EditLock lock(index);
  BM_TRY(lock.status());
  return write_unlocked(index, records);
}

Status remove_index_p(const sfs::path& index, std::string_view slug, std::string_view platform) {
  EditLock lock(index);
  BM_TRY(lock.status());
  BM_ASSIGN_OR_RETURN(std::vector<InstallRecord> list, read_for_edit(index, true));
  drop_key(list, slug, platform);
  return write_unlocked(index, list);
}

Status upsert_index_p(const sfs::path& index, std::string_view slug, std::string_view install_path,
                      std::string_view version, std::string_view platform) {
  EditLock lock(index);
  BM_TRY(lock.status());
  BM_ASSIGN_OR_RETURN(std::vector<InstallRecord> list, read_for_edit(index, true));
  drop_key(list, slug, platform);
  list.push_back(InstallRecord{std::string(slug), std::string(install_path), std::string(version),
                               std::string(platform), std::nullopt});
  return write_unlocked(index, list);
}

Status retag_version_p(const sfs::path& index, std::string_view slug, std::string_view platform,
                       std::string_view version) {
  std::string folder;
  {
    EditLock lock(index);
    BM_TRY(lock.status());
    BM_ASSIGN_OR_RETURN(std::vector<InstallRecord> list, read_for_edit(index, false));
    auto it = first_of(list, slug, platform);
    if (it == list.end()) return Ok();
    it->version = std::string(version);
    folder = it->install_path;
    BM_TRY(write_unlocked(index, list));
  }
  // The marker follows the index on a best-effort basis: the index is what counts.
  if (std::optional<GameMarker> marker = read_marker(folder)) {
    marker->version = std::string(version);
    (void)write_marker(folder, *marker);
  }
  return Ok();
}

Status set_launch_exe_p(const sfs::path& index, std::string_view slug, std::string_view platform,
                        std::optional<std::string> exe) {
  EditLock lock(index);
  BM_TRY(lock.status());
  BM_ASSIGN_OR_RETURN(std::vector<InstallRecord> list, read_for_edit(index, false));
  auto it = first_of(list, slug, platform);
  if (it == list.end()) return Ok();
  it->launch_exe = std::move(exe);
  return write_unlocked(index, list);
}

}  // namespace bm::library
