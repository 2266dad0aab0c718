// The places below the install folder that a file-set install writes: each
// file's own, and the temporary names beside it (".part" while it downloads,
// ".delta.part" while it is patched). A release may hold files at those
// temporary names, and an update may find old files, or folders, where its
// files must go; this is what keeps them apart.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/manifest.h"
#include "platform/result.h"

namespace bm::engine {

// The release's files by the place they take (their path joined with
// safe_join, so spellings that name the same place meet).
class ReleasePlaces {
 public:
  ReleasePlaces(const std::filesystem::path& folder, const std::vector<FileEntry>& files);

  // The release file at the place of `entry` with `suffix` appended, if any.
  const FileEntry* beside(const FileEntry& entry, std::string_view suffix) const;

  // Whether patching `entry` would write over a release file: its output is
  // "<file>.delta.part", which is either a file of the release or the partial
  // file of one ("<file>.delta").
  bool patch_output_taken(const FileEntry& entry) const;

 private:
  std::optional<std::string> place(std::string_view path) const;

  std::filesystem::path folder_;
  std::unordered_map<std::string, const FileEntry*> by_place_;
};

// Readies the folder, before anything is fetched, for the files of
// `plan.to_fetch`. Removes the old files of `plan.to_remove` that stand in
// their way: a file where a fetched path needs a folder, files inside a folder
// where a fetched file must go, and files at a fetched file's ".part" or
// ".delta.part" name, when the old list was `recorded` (a state file or
// marker): a scan of the folder finds a download's own partial bytes there,
// which are resumed from. Files of `release` are never removed that way, and
// those failures are ignored. Then a link where a fetched file needs a folder
// is removed (the link, never its target) and the release's files below it
// join `plan.to_fetch`; a folder where a fetched file goes is removed when
// only empty folders are in it. Anything else in the way (a file where a
// folder belongs, a folder holding files) fails with its path and what the
// member can do, before anything is written.
Status clear_the_way(const std::filesystem::path& folder, SyncPlan& plan,
                     const std::vector<FileEntry>& release, bool recorded);

}  // namespace bm::engine
