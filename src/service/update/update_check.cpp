/*
 * Asks the update address for the latest release and turns the answer into what the interface
 * shows. check_update settles the mode from the executable's folder, sends the request, sorts the
 * answer by status, parses the document and compares versions. Transport, status and document
 * problems come back as errors, while an equal or older version gives a plain no-update answer.
 * The comparison is lenient: it looks at numbers alone and ignores pre-release tags.
 */
#include "service/update/update_check.h"

#include <sys/stat.h>

#include <charconv>
#include <system_error>

#include "platform/http.h"
#include "service/record_io.h"

namespace bm::service::update {
namespace {

// Unicode White_Space characters, as UTF-8.
constexpr std::string_view kWhiteSpace[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

std::string_view trim_unicode_space(std::string_view s) {
  // Passes repeat until one removes nothing, because stripping one character can expose another
  // that stands earlier in the table, as in " \t1".
  for (bool changed = true; changed;) {
    changed = false;
    for (std::string_view ws : kWhiteSpace) {
      if (s.starts_with(ws)) s.remove_prefix(ws.size()), changed = true;
      if (s.ends_with(ws)) s.remove_suffix(ws.size()), changed = true;
    }
  }
  return s;
}

uint64_t piece_number(std::string_view piece) {
  uint64_t n = 0;
  if (piece.empty()) return 0;
  for (char c : piece)
    if (c < '0' || c > '9') return 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
  // A number past 64 bits makes from_chars report an error, so 18446744073709551616 counts as 0
  // instead of wrapping or saturating.
  return ec == std::errc() && end == piece.data() + piece.size() ? n : 0;
}

Result<PlatformEntry> read_platform_entry(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(json::Fields f, json::read_fields(v, "struct PlatformEntry", {{"url"}}));
  BM_ASSIGN_OR_RETURN(std::string url, json::read_text(*f[0]));
  return PlatformEntry{std::move(url)};
}

UpdateInfo no_update(std::string mode) {
  UpdateInfo info;
  info.mode = std::move(mode);
  return info;
}

}  // namespace

Result<LatestManifest> read_latest_manifest(const json::Value& v) {
  // The fields in f stand in the order of the names given here, so the indexes below must change
  // along with this list.
  BM_ASSIGN_OR_RETURN(
      json::Fields f,
      json::read_fields(
          v, "struct LatestManifest",
          {{"version"}, {"notes", false}, {"portable", false}, {"platforms", false}}));
  LatestManifest m;
  BM_ASSIGN_OR_RETURN(m.version, json::read_text(*f[0]));
  BM_ASSIGN_OR_RETURN(m.notes, json::text_or(f[1]));
  BM_ASSIGN_OR_RETURN(m.portable, map_or_empty<std::string>(f[2], json::read_text));
  BM_ASSIGN_OR_RETURN(m.platforms, map_or_empty<PlatformEntry>(f[3], read_platform_entry));
  return m;
}

// The tests compare the dumped text, so both the key names and their order are fixed.
json::Value update_info_to_json(const UpdateInfo& info) {
  json::Value v = json::Value::object();
  v.add("updateAvailable", info.update_available);
  v.add("version", info.version);
  v.add("notes", info.notes);
  v.add("mode", info.mode);
  v.add("downloadUrl", info.download_url);
  return v;
}

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

bool is_portable(const std::optional<std::filesystem::path>& executable) {
  // A bare file name has no folder; without this test the marker would be looked up in the working
  // directory.
  if (!executable || !executable->has_parent_path()) return false;
  struct stat st;
  // stat follows links, so a link whose target is missing does not count as a marker.
  return ::stat((executable->parent_path() / ".portable").c_str(), &st) == 0;
}

std::vector<uint64_t> parse_version(std::string_view text) {
  std::string_view core = trim_unicode_space(text);
  // The cut comes before the split, so dots in a suffix add no pieces: "1.0.0-rc.1" gives 1, 0, 0.
  core = core.substr(0, core.find_first_of("-+"));
  std::vector<uint64_t> out;
  while (true) {
    size_t dot = core.find('.');
    out.push_back(piece_number(core.substr(0, dot)));
    // The last piece is stored before leaving, so the result is never empty: "" gives one 0, and
    // "1.2." gives 1, 2, 0.
    if (dot == std::string_view::npos) return out;
    core.remove_prefix(dot + 1);
  }
}

bool version_is_newer(std::string_view current, std::string_view candidate) {
  std::vector<uint64_t> a = parse_version(current), b = parse_version(candidate);
  for (size_t i = 0; i < a.size() || i < b.size(); ++i) {
    uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    // The first difference decides: for 1.9 against 1.10 the second pieces, 9 and 10, make the
    // candidate newer.
    if (x != y) return y > x;
  }
  return false;
}

// An answer that says nothing of the latest release (unreachable, a failing status, a
// document that cannot be read) is a failure, never "up to date"; "204 No Content"
// says that no release is published.
Result<UpdateInfo> check_update(const CheckSettings& settings) {
  const std::string mode = is_portable(settings.executable) ? "portable" : "installer";
  http::Request ask = http::Request::get(settings.update_url);
  ask.max_body = http::kMaxJsonBody;
  BM_ASSIGN_OR_RETURN(http::Response response, http::send(ask));
  // This must precede the parsing below: 204 lies in the success range but brings no document.
  if (response.status == 204) return no_update(mode);
  if (response.status < 200 || response.status > 299) {
    std::string reason = response.reason.empty()
                             ? std::string(http::canonical_reason(response.status))
                             : response.reason;
    return Err(std::to_string(response.status) + (reason.empty() ? "" : " " + reason));
  }
  Result<json::Value> doc = json::parse(response.body);
  if (!doc.ok()) return Err("the update document is unreadable: " + doc.error());
  Result<LatestManifest> manifest = read_latest_manifest(*doc);
  if (!manifest.ok()) return Err("the update document is unreadable: " + manifest.error());
  if (!version_is_newer(settings.current_version, manifest->version)) return no_update(mode);
  UpdateInfo info;
  info.update_available = true;
  // The version is passed on as published, with any surrounding spaces; only the comparison trims
  // it.
  info.version = manifest->version;
  info.notes = manifest->notes;
  info.mode = mode;
  // The key must match exactly, case included. Without an entry the update is still reported, with
  // an empty address.
  if (auto it = manifest->portable.find(settings.target); it != manifest->portable.end())
    info.download_url = it->second;
  return info;
}

}  // namespace bm::service::update
