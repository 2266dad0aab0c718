// Walks over install folders. Links are followed into folders, but a folder
// already on the current path (a link cycle) is not entered again, and no walk
// goes deeper than kMaxWalkDepth levels.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "library/file_entry.h"
#include "platform/result.h"

namespace bm::library {

inline constexpr int kMaxWalkDepth = 256;

// Every regular file under `root` (links followed) as a FileEntry with its
// size and an empty sha256, in the order the file system hands them out,
// depth first. The marker and state file directly in `root` are left out.
// Fails with the first folder or entry that cannot be read.
Result<std::vector<FileEntry>> scan_folder_files(const std::filesystem::path& root);

// The Ren'Py "game" folder of an install: `install`/game, else the first
// folder named "game" up to six levels down, depth first.
std::optional<std::filesystem::path> find_game_dir(const std::filesystem::path& install);

// Adds the execute bits to every regular file directly inside a
// "Contents/MacOS" folder anywhere under `install`. Never fails.
void restore_mac_exec_bits(const std::filesystem::path& install);

}  // namespace bm::library
