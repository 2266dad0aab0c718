#include "library/adoption.h"

#include <system_error>

#include "library/file_entry.h"
#include "library/folder_walk.h"
#include "library/hashing.h"
#include "library/launch_targets.h"
#include "library/pc_exec_bits.h"
#include "platform/unicode.h"

namespace bm::library {

namespace sfs = std::filesystem;

namespace {

bool is_folder(const sfs::path& p) {
  std::error_code ec;
  return sfs::is_directory(p, ec);  // follows links
}

// The sub-folders of `dir` in directory order; an unreadable folder has none.
std::vector<sfs::path> sub_folders(const sfs::path& dir) {
  std::vector<sfs::path> out;
  std::error_code ec;
  for (sfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_folder(it->path())) out.push_back(it->path());
  }
  return out;
}

bool recorded_at(const sfs::path& index, const GameMarker& marker, const std::string& path) {
  const std::optional<InstallRecord> r = find_record(index, marker.slug, marker.platform);
  return r && r->install_path == path;
}

Status adopt_if_marked(const sfs::path& index, const sfs::path& folder) {
  const std::optional<GameMarker> marker = read_marker(folder);
  return marker ? adopt_scanned(index, folder, *marker) : Ok();
}

}  // namespace

json::Value locate_result_to_json(const LocateResult& r) {
  json::Value v = json::Value::object();
  v.add("version", r.version);
  v.add("files", static_cast<uint64_t>(r.files));
  return v;
}

Result<LocateResult> locate_existing(std::string_view slug, std::string_view platform,
                                     std::string_view folder, const LocateHooks& hooks) {
  const sfs::path dir(folder);
  if (!is_folder(dir)) return Err("That folder does not exist.");
  BM_ASSIGN_OR_RETURN(std::vector<FileEntry> files, scan_folder_files(dir));
  if (!pick_launch_target(paths_of(files))) {
    return Err("No game executable found in that folder.");
  }
  const size_t total = files.size();
  BM_ASSIGN_OR_RETURN(
      files, hash_files(dir, std::move(files), [&](size_t done) { hooks.progress(done, total); }));
  const std::string version = hooks.version_of(dir).value_or("");
  BM_TRY(write_state(dir, files));
  BM_TRY(write_marker_p(dir, slug, version, platform, files));
  if (platform == "pc") restore_pc_exec_bits(dir);
  BM_ASSIGN_OR_RETURN(sfs::path index, hooks.index_path());
  BM_TRY(upsert_index_p(index, slug, folder, version, platform));
  return LocateResult{version, static_cast<uint32_t>(files.size())};
}

Status adopt_scanned(const sfs::path& index, const sfs::path& folder, const GameMarker& marker) {
  const std::string path = to_valid_utf8(folder.native());
  // The road that recorded this folder here already made its programs
  // executable (walking thousands of files again at every start is not worth
  // it), and wrote its state file, which may know more than the marker: the
  // files a verification found damaged, the checkpoints of an unfinished update.
  const bool recorded = recorded_at(index, marker, path);
  BM_TRY(upsert_index_p(index, marker.slug, path, marker.version, marker.platform));
  if (recorded) return Ok();
  std::vector<FileEntry> files = marker.files;
  if (files.empty()) {
    Result<std::vector<FileEntry>> scanned = scan_folder_files(folder);
    if (scanned.ok()) files = std::move(scanned).value();
  }
  (void)write_state(folder, files);  // a stale state file is no reason to fail
  if (marker.platform == "pc") restore_pc_exec_bits(folder);
  return Ok();
}

Result<std::vector<InstallRecord>> scan_installs(const sfs::path& index, const sfs::path& root) {
  for (const sfs::path& folder : sub_folders(root)) {
    BM_TRY(adopt_if_marked(index, folder));
    for (const sfs::path& inner : sub_folders(folder)) BM_TRY(adopt_if_marked(index, inner));
  }
  return read_index(index);
}

}  // namespace bm::library
