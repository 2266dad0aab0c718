/*
 * Reads and writes the marker and the state file of an install folder and compares the two to
 * track damaged files. Reading is forgiving, since a file that is missing or does not parse counts
 * as absent, while write errors are returned. Damage is recorded in the state file only; the
 * marker keeps its digests, and that difference is what repair_pending looks for.
 */
#include "library/folder_files.h"

#include <unordered_set>

#include "library/install_index.h"
#include "platform/fs.h"

namespace bm::library {

namespace sfs = std::filesystem;

Result<GameMarker> read_game_marker(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(json::Fields f,
                      json::read_fields(v, "struct GameMarker",
                                        {{"slug"}, {"version"}, {"platform", false}, {"files"}}));
  GameMarker m;
  BM_ASSIGN_OR_RETURN(m.slug, json::read_text(*f[0]));
  BM_ASSIGN_OR_RETURN(m.version, json::read_text(*f[1]));
  // A missing platform falls back to default_pc(), so markers written without that key still read.
  BM_ASSIGN_OR_RETURN(m.platform, json::text_or(f[2], default_pc()));
  BM_ASSIGN_OR_RETURN(m.files, read_file_entries(*f[3]));
  return m;
}

json::Value game_marker_to_json(const GameMarker& m) {
  json::Value o = json::Value::object();
  o.add("slug", m.slug);
  o.add("version", m.version);
  o.add("platform", m.platform);
  o.add("files", file_entries_to_json(m.files));
  return o;
}

std::optional<GameMarker> read_marker(const sfs::path& folder) {
  Result<std::string> text = read_file(folder / kMarkerFile);
  if (!text.ok()) return std::nullopt;
  Result<json::Value> doc = json::parse(*text);
  if (!doc.ok()) return std::nullopt;
  Result<GameMarker> marker = read_game_marker(*doc);
  if (!marker.ok()) return std::nullopt;
  return std::move(marker).value();
}

Status write_marker(const sfs::path& folder, const GameMarker& marker) {
  return write_file_atomic(folder / kMarkerFile, game_marker_to_json(marker).dump());
}

Status write_marker_p(const sfs::path& folder, std::string_view slug, std::string_view version,
                      std::string_view platform, const std::vector<FileEntry>& files) {
  return write_marker(
      folder, GameMarker{std::string(slug), std::string(version), std::string(platform), files});
}

std::vector<FileEntry> read_state(const sfs::path& folder) {
  if (Result<std::string> text = read_file(folder / kStateFile); text.ok()) {
    Result<std::vector<FileEntry>> list = read_file_entry_list(*text);
    // An empty list counts as no answer and falls through to the marker, just like a file that
    // does not parse.
    if (list.ok() && !list->empty()) return std::move(list).value();
  }
  if (std::optional<GameMarker> marker = read_marker(folder); marker && !marker->files.empty())
    return std::move(marker->files);
  return {};
}

Status write_state(const sfs::path& folder, const std::vector<FileEntry>& files) {
  return write_file_atomic(folder / kStateFile, write_file_entry_list(files));
}

Status forget_digests(const sfs::path& folder, const std::vector<std::string>& paths) {
  const std::unordered_set<std::string> damaged(paths.begin(), paths.end());
  std::vector<FileEntry> files = read_state(folder);
  bool changed = false;
  for (FileEntry& e : files) {
    // Entries already without a digest are skipped, so repeating the call with the same paths
    // writes nothing.
    if (e.sha256.empty() || !damaged.count(e.path)) continue;
    e.sha256.clear();
    changed = true;
  }
  // When read_state fell back to the marker, this writes the marker's full list with the damaged
  // digests cleared, not just the damaged entries.
  return changed ? write_state(folder, files) : Ok();
}

bool repair_pending(const sfs::path& folder) {
  std::optional<GameMarker> marker = read_marker(folder);
  if (!marker) return false;
  std::unordered_set<std::string> known;
  for (const FileEntry& e : marker->files) {
    // A file without a digest in the marker itself is left out, so an install that was never
    // hashed does not look damaged. If the marker has b with "bbb" and the state file has b with
    // "", a repair waits; if both are "", none does. The same rule gives false when read_state
    // falls back to the marker.
    if (!e.sha256.empty()) known.insert(e.path);
  }
  for (const FileEntry& e : read_state(folder)) {
    if (e.sha256.empty() && known.count(e.path)) return true;
  }
  return false;
}

}  // namespace bm::library
