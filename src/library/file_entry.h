// The one file record of the system: an entry of a release manifest, of an
// install folder's state file and of its marker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace bm::library {

// A patch that turns the file content with digest `from_sha256` into the
// content of the FileEntry that carries it.
struct DeltaEntry {
  std::string from_sha256;  // JSON key fromSha256
  std::string patch_url;    // JSON key patchUrl
  uint64_t patch_size = 0;  // JSON key patchSize

  bool operator==(const DeltaEntry&) const = default;
};

struct FileEntry {
  std::string path;  // relative, "/"-separated, never normalised
  uint64_t size = 0;
  std::string sha256;                             // 64 lower-case hex digits, or "" before hashing
  std::optional<std::vector<DeltaEntry>> deltas;  // written only when present

  bool operator==(const FileEntry&) const = default;
};

// Record readers: an object by key (unknown keys skipped, "missing field `x`",
// "duplicate field `x`") or an array of the values in declaration order.
Result<DeltaEntry> read_delta_entry(const json::Value& v);
Result<FileEntry> read_file_entry(const json::Value& v);
// A JSON array of FileEntry at some place of a larger document.
Result<std::vector<FileEntry>> read_file_entries(const json::Value& v);
// A whole document that is one JSON array of FileEntry.
Result<std::vector<FileEntry>> read_file_entry_list(std::string_view text);

json::Value delta_entry_to_json(const DeltaEntry& d);
json::Value file_entry_to_json(const FileEntry& e);
json::Value file_entries_to_json(const std::vector<FileEntry>& list);
// Compact JSON array text of the list.
std::string write_file_entry_list(const std::vector<FileEntry>& list);

// The `path` of every entry, in list order.
std::vector<std::string> paths_of(const std::vector<FileEntry>& list);

}  // namespace bm::library
