#include "library/install_index.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "library/folder_files.h"
#include "platform/fs.h"

namespace bm::library {

namespace sfs = std::filesystem;

namespace {

// Serialises every read and read-modify-write of the index in this process.
std::mutex& index_mutex() {
  static std::mutex m;
  return m;
}

// An edit's hold on the index: this process's lock, then an exclusive flock
// on the folder that holds the index, so that two launcher processes on one
// home (another session, another seat) never lose each other's edits. The
// folder, not the file: each write replaces the file by a new one.
class EditLock {
 public:
  explicit EditLock(const sfs::path& index) : lock_(index_mutex()) {
    const sfs::path folder = index.has_parent_path() ? index.parent_path() : sfs::path(".");
    status_ = create_folders(folder);
    if (!status_.ok()) return;
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      status_ = Err(os_error(errno));
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      status_ = Err(os_error(errno));
      return;
    }
  }
  ~EditLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the flock
  }
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;

  const Status& status() const { return status_; }

 private:
  std::lock_guard<std::mutex> lock_;
  Status status_ = Ok();
  int fd_ = -1;
};

bool same_key(const InstallRecord& r, std::string_view slug, std::string_view platform) {
  return r.slug == slug && r.platform == platform;
}

std::vector<InstallRecord> read_unlocked(const sfs::path& index) {
  Result<std::string> text = read_file(index);
  if (!text.ok()) return {};
  Result<json::Value> doc = json::parse(*text);
  if (!doc.ok()) return {};
  Result<std::vector<InstallRecord>> list =
      json::read_list<InstallRecord>(*doc, read_install_record);
  if (!list.ok()) return {};
  return std::move(list).value();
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
  std::vector<InstallRecord> list = read_unlocked(index);
  drop_key(list, slug, platform);
  return write_unlocked(index, list);
}

Status upsert_index_p(const sfs::path& index, std::string_view slug, std::string_view install_path,
                      std::string_view version, std::string_view platform) {
  EditLock lock(index);
  BM_TRY(lock.status());
  std::vector<InstallRecord> list = read_unlocked(index);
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
    std::vector<InstallRecord> list = read_unlocked(index);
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
  std::vector<InstallRecord> list = read_unlocked(index);
  auto it = first_of(list, slug, platform);
  if (it == list.end()) return Ok();
  it->launch_exe = std::move(exe);
  return write_unlocked(index, list);
}

}  // namespace bm::library
