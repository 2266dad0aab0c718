/*
 * Keeps per-game sprite texts in the data directory and refreshes the published manifest from the
 * service. Reading, clearing and writing the published cache all start at published_path, so a
 * slug that breaks the naming rule never becomes part of a cache file's name. fetch_published
 * builds on them: it reads the cache, asks the service only when it has a token, and then returns,
 * replaces or deletes the cached text by the outcome. Reads report a failure only as an empty
 * optional, without a reason.
 */
#include "content/sprite_store.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "content/utf8.h"
#include "platform/ascii_case.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/text_decode.h"

namespace bm::content {
namespace {

namespace fs = std::filesystem;

// The Live2D endings are listed in full, so a plain "a.json" is not a sprite file.
constexpr std::string_view kSpriteSuffixes[] = {".model3.json",  ".moc3",      ".exp3.json",
                                                ".motion3.json", ".cdi3.json", ".physics3.json",
                                                ".png",          ".webp"};

std::optional<std::string> read_text_file(const fs::path& path) {
  Result<std::string> bytes = read_file(path);
  // Text that is not UTF-8 counts as missing; it is not repaired.
  if (!bytes.ok() || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(bytes).value();
}

// The slug as an error names it: in double quotes, with quotes, backslashes
// and control characters escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    // Unsigned, because where char is signed a byte such as 0xC3 would be negative and pass the `c
    // < 0x20` test.
    unsigned char c = s[i];
    char buf[16];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7f) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {  // U+0080 to U+009F
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(s[++i]));
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A name no other write of this or another process uses at the same time.
fs::path temp_path(const fs::path& dir, std::string_view slug) {
  static std::atomic<uint64_t> counter{0};
  // The process id separates processes and the counter separates calls within one: the second
  // write of process 812 for "moth" uses "sprites-published-moth.812-1.json.tmp". The file is in
  // the target's own folder, so the rename stays within one file system.
  return dir / ("sprites-published-" + std::string(slug) + "." + std::to_string(::getpid()) + "-" +
                std::to_string(counter.fetch_add(1)) + ".json.tmp");
}

}  // namespace

bool is_manifest_slug(std::string_view slug) {
  if (slug.empty()) return false;
  // Dots and slashes do not pass, so a slug cannot lead out of the folder.
  for (char c : slug)
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

std::optional<std::string> read_root(const fs::path& dir, std::string_view slug) {
  Result<std::string> bytes = read_file(dir / "sprite-roots.json");
  if (!bytes.ok()) return std::nullopt;
  Result<json::Value> doc = json::parse(*bytes);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  std::optional<std::string> root;
  for (const json::Member& m : doc->as_object()) {
    // One value that is not a string voids the file for all slugs: {"a":"/dev/a","b":7} gives none
    // for "a". The loop therefore runs to the end instead of stopping at a match.
    if (!m.second.is_string()) return std::nullopt;
    if (m.first == slug) root = m.second.as_string();  // the later of repeated keys counts
  }
  return root;
}

std::optional<std::string> read_manifest(const fs::path& dir, std::string_view slug) {
  if (!is_manifest_slug(slug)) return std::nullopt;
  return read_text_file(dir / ("sprites-" + std::string(slug) + ".json"));
}

bool is_sprite_file(std::string_view name) {
  for (std::string_view suffix : kSpriteSuffixes)
    if (ascii_iends_with(name, suffix)) return true;
  return false;
}

std::optional<fs::path> published_path(const fs::path& dir, std::string_view slug) {
  if (!is_manifest_slug(slug)) return std::nullopt;
  return dir / ("sprites-published-" + std::string(slug) + ".json");
}

std::optional<std::string> read_published(const fs::path& dir, std::string_view slug) {
  std::optional<fs::path> path = published_path(dir, slug);
  if (!path) return std::nullopt;
  return read_text_file(*path);
}

Status clear_published(const fs::path& dir, std::string_view slug) {
  std::optional<fs::path> path = published_path(dir, slug);
  if (!path) return Ok();
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return Err(os_error(errno));
  return Ok();
}

Status write_published(const fs::path& dir, std::string_view slug, std::string_view text) {
  std::optional<fs::path> path = published_path(dir, slug);
  if (!path) return Err("invalid game slug: " + quoted(slug));
  // Has to come before the write, as the temporary file is created in this folder too.
  BM_TRY(create_folders(dir));
  return write_file_atomic_via(*path, temp_path(dir, slug), text);
}

std::optional<std::string> fetch_published(const fs::path& dir, const std::string& service_base,
                                           const std::optional<std::string>& token,
                                           const std::string& slug, const std::string& platform) {
  // Read before the request, so the fallbacks below return the text as it stood then.
  std::optional<std::string> cached = read_published(dir, slug);
  if (!token) return cached;
  http::Request request =
      http::Request::get(service_base + "/sprites", {{"slug", slug}, {"platform", platform}});
  request.bearer = *token;
  request.max_body = http::kMaxJsonBody;
  // A failing status is judged from the head: its body is never read.
  int failed_status = 0;
  // An error from this callback makes the send fail, and failed_status carries the number out; it
  // stays 0 when no failing head arrived.
  Result<http::Response> response = http::send(request, [&](const http::Response& head) -> Status {
    if (head.status < 400 || head.status > 599) return Ok();
    failed_status = head.status;
    return Err("failing status");
  });
  // Must come before the test of `response`, which has failed for these two as well and would
  // return the cached text.
  if (failed_status == 403 || failed_status == 404) {
    (void)clear_published(dir, slug);
    return std::nullopt;
  }
  // Nothing arrived, another failing status, the body broke off or was too large.
  if (!response.ok()) return cached;
  const std::string* content_type = response->header("Content-Type");
  // Decoding before the write keeps the cache readable, since read_text_file refuses anything but
  // UTF-8.
  std::string text = decode_text(response->body, content_type ? *content_type : "");
  response->body = std::string();  // the decoded text is what is kept
  (void)write_published(dir, slug, text);
  // The write's result does not matter here: a slug like "Game_1.x" is refused by write_published,
  // yet the caller gets the fresh text.
  return text;
}

}  // namespace bm::content
