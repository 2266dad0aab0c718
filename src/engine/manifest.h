// The release description the service answers for one game and platform, and
// the plan that compares it with what an install folder already holds.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "library/file_entry.h"
#include "platform/json.h"
#include "platform/result.h"

namespace bm::engine {

using library::DeltaEntry;
using library::FileEntry;

struct Manifest {
  std::string game;
  std::string version;
  std::string platform;
  std::string distribution;  // "file", "archive", anything else: a file set
  std::vector<FileEntry> files;

  bool operator==(const Manifest&) const = default;
};

// A record by key or as an array of its five values; strict like FileEntry.
Result<Manifest> read_manifest(const json::Value& v);
// One whole JSON document holding exactly one manifest.
Result<Manifest> parse_manifest(std::string_view text);

struct SyncPlan {
  std::vector<FileEntry> to_fetch;     // manifest entries the folder lacks, manifest order
  std::vector<std::string> to_remove;  // old paths the manifest lacks, old order
};

// Paths and digests are compared as exact text; sizes and deltas take no part.
SyncPlan diff(const Manifest& manifest, const std::vector<FileEntry>& old_files);

using library::paths_of;

// Entries whose path is not in `paths`, in list order.
std::vector<FileEntry> entries_outside(const std::vector<FileEntry>& list,
                                       const std::unordered_set<std::string>& paths);
// path → sha256; a repeated path keeps its later entry's digest.
std::unordered_map<std::string, std::string> path_to_hash(const std::vector<FileEntry>& list);
// path → entry; a repeated path keeps its later entry.
std::unordered_map<std::string, FileEntry> path_to_entry(const std::vector<FileEntry>& list);

}  // namespace bm::engine
