/*
 * Answers a sprite address in three steps: split it into slug and path, choose a folder for the
 * slug, and wrap the bytes found there with headers. A slug with a developer root is looked up in
 * that root alone; the install library is asked only when there is no root. A failing step yields
 * an empty optional, and answer_sprite turns it into the same plain 404. Nothing is kept between
 * calls, so a changed roots file counts from the next request on.
 */
#include "content/sprite_lookup.h"

#include <system_error>

#include "content/rpa_archive.h"
#include "content/sprite_store.h"
#include "platform/fs.h"
#include "platform/percent_decode.h"
#include "platform/safe_path.h"
#include "platform/unicode.h"

namespace bm::content {
namespace {

namespace fs = std::filesystem;

constexpr char kImagesArchive[] = "images.rpa";
constexpr std::string_view kDevSpritesFolder = "images/sprites/";

// The whole content of a regular file (links followed) at `path`.
std::optional<std::string> read_regular_file(const fs::path& path) {
  // With an error_code the check does not throw: a missing or unreachable path just counts as no
  // regular file.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  Result<std::string> bytes = read_file(path);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

SpriteResponse found(std::string_view path, std::string bytes) {
  SpriteResponse r;
  r.status = 200;
  r.headers = {{"content-type", std::string(sprite_content_type(path))},
               {"cache-control", "no-store"},
               {"access-control-allow-origin", "*"}};
  r.body = std::move(bytes);
  return r;
}

std::optional<std::string> read_from_dev_root(const fs::path& root, std::string_view path) {
  if (!is_sprite_file(path)) return std::nullopt;
  if (auto bytes = read_dev_candidate(root, path)) return bytes;
  // Second try with the folder prefix cut off, for roots that hold the sprites directly:
  // "images/sprites/face.png" is then looked up as "face.png".
  if (path.starts_with(kDevSpritesFolder)) {
    std::string_view rest = path.substr(kDevSpritesFolder.size());
    if (is_sprite_file(rest)) return read_dev_candidate(root, rest);
  }
  return std::nullopt;
}

}  // namespace

std::optional<SpriteAddress> parse_uri(std::string_view address) {
  size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = address.substr(scheme_end + 3);
  size_t host_end = rest.find('/');
  if (host_end == std::string_view::npos) return std::nullopt;
  // Decoding comes before the split, so "%2F" separates as well as "/": "game%2Fimages%2Fa.png"
  // gives "game" and "images/a.png".
  std::string text = to_valid_utf8(percent_decode(rest.substr(host_end + 1)));
  // A NUL could cut a path short wherever it meets a C interface.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  size_t slash = text.find('/');
  // Refuses "game" (no slash), "/a.png" (slash at 0) and "game/" (slash at 4, size 5).
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return std::nullopt;
  return SpriteAddress{text.substr(0, slash), text.substr(slash + 1)};
}

std::string_view sprite_content_type(std::string_view path) {
  if (path.ends_with(".webp")) return "image/webp";
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

std::optional<std::string> read_dev_candidate(const fs::path& root, std::string_view path) {
  std::optional<fs::path> joined = safe_join(root, path);
  if (!joined) return std::nullopt;
  return read_regular_file(*joined);
}

std::optional<std::string> read_asset(const fs::path& install,
                                      const std::optional<std::string>& archive,
                                      std::string_view path, const GameDirFn& game_dir) {
  fs::path game = game_dir(install).value_or(install / "game");
  // This join guards the archive too: a path it refuses ends the lookup before a member of that
  // name is asked for.
  std::optional<fs::path> loose = safe_join(game, path);
  if (!loose) return std::nullopt;
  std::error_code ec;
  // A loose file settles the answer even if reading it fails; a folder of that name does not, and
  // the archive is tried.
  if (fs::is_regular_file(*loose, ec)) return read_regular_file(*loose);
  if (!archive) return std::nullopt;
  std::optional<fs::path> archive_path = safe_join(game, *archive);
  if (!archive_path) return std::nullopt;
  Result<std::string> member = read_member(*archive_path, path);
  if (!member.ok()) return std::nullopt;
  return std::move(member).value();
}

namespace {

// The page's origin differs from the scheme's, so an answer without this
// header reaches the page's fetch as a network failure rather than a 404.
SpriteResponse not_found() {
  // The status keeps its default of 404 and the body stays empty.
  SpriteResponse r;
  r.headers = {{"access-control-allow-origin", "*"}};
  return r;
}

}  // namespace

SpriteResponse answer_sprite(std::string_view address, const std::optional<fs::path>& data_dir,
                             const InstalledGames& games) {
  std::optional<SpriteAddress> parsed = parse_uri(address);
  if (!parsed || !data_dir) return not_found();
  std::optional<std::string> bytes;
  if (std::optional<std::string> root = read_root(*data_dir, parsed->slug)) {
    bytes = read_from_dev_root(*root, parsed->path);
  } else if (std::optional<fs::path> install = games.install_folder(*data_dir, parsed->slug)) {
    bytes = read_asset(*install, std::string(kImagesArchive), parsed->path, games.game_dir);
  }
  // An empty file still holds a value here and is answered with 200.
  if (!bytes) return not_found();
  return found(parsed->path, std::move(*bytes));
}

}  // namespace bm::content
