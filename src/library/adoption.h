// Turning game folders that already lie on disk into installed games: one
// folder the member points at (hashed, with progress), or every folder under
// a root that carries a marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/folder_files.h"
#include "library/install_index.h"
#include "platform/json.h"
#include "platform/result.h"

namespace bm::library {

struct LocateResult {
  std::string version;  // "" when the folder declares none
  uint32_t files = 0;

  bool operator==(const LocateResult&) const = default;
};

json::Value locate_result_to_json(const LocateResult& r);

struct LocateHooks {
  // The version a folder's game declares, or none (the Ren'Py lookup).
  std::function<std::optional<std::string>(const std::filesystem::path& folder)> version_of;
  // Called after each hashed file with the count so far and the total.
  std::function<void(size_t done, size_t total)> progress;
  // The install index path; asked for only once the folder's files are written.
  std::function<Result<std::filesystem::path>()> index_path;
};

// Adopts `folder` for (slug, platform): it must be a folder holding a launch
// target ("That folder does not exist.", "No game executable found in that
// folder."); its files are hashed, its state file and marker written and the
// index record upserted with `folder` exactly as given.
Result<LocateResult> locate_existing(std::string_view slug, std::string_view platform,
                                     std::string_view folder, const LocateHooks& hooks);

// Records a folder that carries `marker` in the index and rewrites its state
// file (best effort) from the marker's files, or from a fresh scan when the
// marker lists none. A "pc" folder gets its programs' execute bits unless the
// index already recorded the marker's game at this very folder.
Status adopt_scanned(const std::filesystem::path& index, const std::filesystem::path& folder,
                     const GameMarker& marker);

// Adopts every folder with a readable marker directly under `root` or one
// level below, in directory order, and answers the whole index afterwards. An
// unreadable root or subfolder yields nothing; the first failed adoption ends
// the scan with its error.
Result<std::vector<InstallRecord>> scan_installs(const std::filesystem::path& index,
                                                 const std::filesystem::path& root);

}  // namespace bm::library
