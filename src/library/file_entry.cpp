/*
 * Converts file records between JSON and structs, one reader and one writer per type, with the
 * list functions built on the single-entry ones. Readers stop at the first error and pass it up,
 * so one bad entry, or one bad delta inside it, fails the whole list. Writers add keys in the
 * order the readers name them, which keeps written text stable across a round trip.
 */
#include "library/file_entry.h"

namespace bm::library {

Result<DeltaEntry> read_delta_entry(const json::Value& v) {
  // The indexes into f follow the order of this key list, so a key inserted in the middle shifts
  // each later read.
  BM_ASSIGN_OR_RETURN(
      json::Fields f,
      json::read_fields(v, "struct DeltaEntry", {{"fromSha256"}, {"patchUrl"}, {"patchSize"}}));
  DeltaEntry d;
  BM_ASSIGN_OR_RETURN(d.from_sha256, json::read_text(*f[0]));
  BM_ASSIGN_OR_RETURN(d.patch_url, json::read_text(*f[1]));
  BM_ASSIGN_OR_RETURN(d.patch_size, json::read_u64(*f[2]));
  return d;
}

Result<FileEntry> read_file_entry(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(
      json::Fields f,
      json::read_fields(v, "struct FileEntry",
                        {{"path"}, {"size"}, {"sha256"}, {"deltas", /*required=*/false}}));
  FileEntry e;
  BM_ASSIGN_OR_RETURN(e.path, json::read_text(*f[0]));
  BM_ASSIGN_OR_RETURN(e.size, json::read_u64(*f[1]));
  BM_ASSIGN_OR_RETURN(e.sha256, json::read_text(*f[2]));
  // An absent key gives a null pointer and must be tested before is_null. Absent and null both
  // leave deltas unset, while [] gives a present but empty list.
  if (f[3] && !f[3]->is_null()) {
    BM_ASSIGN_OR_RETURN(e.deltas, json::read_list<DeltaEntry>(*f[3], read_delta_entry));
  }
  return e;
}

Result<std::vector<FileEntry>> read_file_entries(const json::Value& v) {
  return json::read_list<FileEntry>(v, read_file_entry);
}

Result<std::vector<FileEntry>> read_file_entry_list(std::string_view text) {
  BM_ASSIGN_OR_RETURN(json::Value doc, json::parse(text));
  return read_file_entries(doc);
}

json::Value delta_entry_to_json(const DeltaEntry& d) {
  json::Value o = json::Value::object();
  o.add("fromSha256", d.from_sha256);
  o.add("patchUrl", d.patch_url);
  o.add("patchSize", d.patch_size);
  return o;
}

json::Value file_entry_to_json(const FileEntry& e) {
  json::Value o = json::Value::object();
  o.add("path", e.path);
  o.add("size", e.size);
  o.add("sha256", e.sha256);
  // Tests presence, not emptiness: an empty list is written as "deltas":[] and so reads back as
  // present.
  if (e.deltas) {
    json::Value list = json::Value::array();
    for (const DeltaEntry& d : *e.deltas) list.push_back(delta_entry_to_json(d));
    o.add("deltas", std::move(list));
  }
  return o;
}

json::Value file_entries_to_json(const std::vector<FileEntry>& list) {
  json::Value out = json::Value::array();
  for (const FileEntry& e : list) out.push_back(file_entry_to_json(e));
  return out;
}

std::string write_file_entry_list(const std::vector<FileEntry>& list) {
  return file_entries_to_json(list).dump();
}

std::vector<std::string> paths_of(const std::vector<FileEntry>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const FileEntry& e : list) out.push_back(e.path);
  return out;
}

}  // namespace bm::library
