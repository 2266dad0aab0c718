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

// Removes, before anything is fetched, the old files of `plan.to_remove` that
// stand in the way of a file of `plan.to_fetch`: a file where a fetched path
// needs a folder, files inside a folder where a fetched file must go, and files
// at a fetched file's ".part" or ".delta.part" name, when the old list was
// `recorded` (a state file or marker): a scan of the folder finds a download's
// own partial bytes there, which are resumed from. Then a folder left where a
// fetched file must go is removed as well when only empty folders are in it.
// Files of `keep` are never removed; every failure is ignored.
void clear_the_way(const std::filesystem::path& folder, const SyncPlan& plan,
                   const std::vector<FileEntry>& keep, bool recorded);

}  // namespace bm::engine
