// The launcher's two files inside an install folder: the marker of a finished
// install and the state file listing the files known to be present.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/file_entry.h"
#include "platform/json.h"
#include "platform/result.h"

namespace bm::library {

inline constexpr char kMarkerFile[] = ".zrk-game.json";
inline constexpr char kStateFile[] = ".zrk-installed.json";

struct GameMarker {
  std::string slug;
  std::string version;
  std::string platform = "pc";
  std::vector<FileEntry> files;

  bool operator==(const GameMarker&) const = default;
};

Result<GameMarker> read_game_marker(const json::Value& v);
json::Value game_marker_to_json(const GameMarker& m);

// The folder's marker; none when it is missing or unreadable.
std::optional<GameMarker> read_marker(const std::filesystem::path& folder);
// Writes the marker (replacing the file atomically); the folder must exist.
Status write_marker(const std::filesystem::path& folder, const GameMarker& marker);
Status write_marker_p(const std::filesystem::path& folder, std::string_view slug,
                      std::string_view version, std::string_view platform,
                      const std::vector<FileEntry>& files);

// The state file's list when it reads and is not empty, else the marker's
// files, else empty.
std::vector<FileEntry> read_state(const std::filesystem::path& folder);
// Writes the state file (replacing it atomically); the folder must exist.
Status write_state(const std::filesystem::path& folder, const std::vector<FileEntry>& files);

// After a verification found the files at `paths` missing or changed: the
// state file (as read_state answers it) lists them with an empty digest, the
// mark of a content not known, so that the next install fetches them again
// whole. Writes nothing when no listed entry changes.
Status forget_digests(const std::filesystem::path& folder, const std::vector<std::string>& paths);

// Whether a repair waits: the state file lists a file the marker knows with an
// empty digest (forget_digests marked it, and no install has fetched it since).
bool repair_pending(const std::filesystem::path& folder);

}  // namespace bm::library
