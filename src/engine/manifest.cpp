/*
 * Turns a JSON release description into a Manifest and works out which files a folder must
 * download or delete to match it. parse_manifest hands the parsed value to read_manifest, which
 * returns at the first field that fails. diff compares by path and digest through hash lookups, so
 * its work grows with the lists' lengths and not their product.
 */
#include "engine/manifest.h"

#include <utility>

namespace bm::engine {

Result<Manifest> read_manifest(const json::Value& v) {
  // The name order fixes the indexes below: f[0] is game and f[4] is files.
  BM_ASSIGN_OR_RETURN(
      json::Fields f,
      json::read_fields(v, "struct Manifest",
                        {{"game"}, {"version"}, {"platform"}, {"distribution"}, {"files"}}));
  Manifest m;
  BM_ASSIGN_OR_RETURN(m.game, json::read_text(*f[0]));
  BM_ASSIGN_OR_RETURN(m.version, json::read_text(*f[1]));
  BM_ASSIGN_OR_RETURN(m.platform, json::read_text(*f[2]));
  BM_ASSIGN_OR_RETURN(m.distribution, json::read_text(*f[3]));
  BM_ASSIGN_OR_RETURN(m.files, library::read_file_entries(*f[4]));
  return m;
}

Result<Manifest> parse_manifest(std::string_view text) {
  BM_ASSIGN_OR_RETURN(json::Value v, json::parse(text));
  return read_manifest(v);
}

SyncPlan diff(const Manifest& manifest, const std::vector<FileEntry>& old_files) {
  const std::unordered_map<std::string, std::string> old_hash = path_to_hash(old_files);
  std::unordered_set<std::string> new_paths;
  new_paths.reserve(manifest.files.size());
  for (const FileEntry& e : manifest.files) new_paths.insert(e.path);

  SyncPlan plan;
  for (const FileEntry& e : manifest.files) {
    auto it = old_hash.find(e.path);
    // Each repeat is judged alone: with old digest A, entries A then B fetch only B.
    if (it == old_hash.end() || it->second != e.sha256) plan.to_fetch.push_back(e);
  }
  // Walking the list and not old_hash keeps order and repeats: old q, a, q against a manifest of a
  // gives q, q.
  for (const FileEntry& e : old_files)
    if (!new_paths.count(e.path)) plan.to_remove.push_back(e.path);
  return plan;
}

std::vector<FileEntry> entries_outside(const std::vector<FileEntry>& list,
                                       const std::unordered_set<std::string>& paths) {
  std::vector<FileEntry> out;
  for (const FileEntry& e : list)
    if (!paths.count(e.path)) out.push_back(e);
  return out;
}

std::unordered_map<std::string, std::string> path_to_hash(const std::vector<FileEntry>& list) {
  std::unordered_map<std::string, std::string> out;
  out.reserve(list.size());
  for (const FileEntry& e : list) out[e.path] = e.sha256;
  return out;
}

std::unordered_map<std::string, FileEntry> path_to_entry(const std::vector<FileEntry>& list) {
  std::unordered_map<std::string, FileEntry> out;
  out.reserve(list.size());
  for (const FileEntry& e : list) out[e.path] = e;
  return out;
}

}  // namespace bm::engine
