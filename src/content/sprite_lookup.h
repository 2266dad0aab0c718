// The answer to one `sprite` address: sprite and Live2D files from a
// developer sprite root or from an installed Ren'Py game (loose files first,
// then members of "images.rpa"). Pure of any web view: the scheme handler
// sends back what `answer_sprite` gives.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::content {

struct SpriteAddress {
  std::string slug;
  std::string path;  // relative, may hold further "/"
};

// The text after "://" and the next "/", percent-decoded (a "%" without two
// hex digits stays literal), read as UTF-8 with U+FFFD for invalid bytes, and
// split at its first "/". None without a non-empty slug and path.
std::optional<SpriteAddress> parse_uri(std::string_view address);

// "image/webp", "image/png", "application/json" or "application/octet-stream"
// by the path's ending, letter case counting.
std::string_view sprite_content_type(std::string_view path);

// A regular file (links followed) under a developer sprite root.
std::optional<std::string> read_dev_candidate(const std::filesystem::path& root,
                                              std::string_view path);

// A file of an installed game: a loose file under its game folder, else (when
// `archive` is given) the member of that archive in the game folder.
// `game_dir` finds the Ren'Py "game" folder of an install folder.
using GameDirFn = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;
std::optional<std::string> read_asset(const std::filesystem::path& install,
                                      const std::optional<std::string>& archive,
                                      std::string_view path, const GameDirFn& game_dir);

// What the lookup needs of the install library.
struct InstalledGames {
  // The install folder of the first index record of `slug`, any platform.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path& data_dir,
                                                     std::string_view slug)>
      install_folder;
  GameDirFn game_dir;
};

struct SpriteResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;
};

// 200 with the file and its content type, or for every failure 404 with an
// empty body and only "access-control-allow-origin" (so the page sees the 404). `data_dir` is none when it cannot be resolved.
SpriteResponse answer_sprite(std::string_view address,
                             const std::optional<std::filesystem::path>& data_dir,
                             const InstalledGames& games);

}  // namespace bm::content
