/*
 * Narrows a game's script archive to a version string in stages: the whole file, the options
 * script member, the inflated slot 1, the first quoted dotted number. Header, index and entry
 * decoding are borrowed from the RPA code, while the member's bounds are checked here against the
 * archive in memory. The first stage to fail ends the chain and its error is what the caller gets.
 */
#include "content/renpy_version.h"

#include <cstdint>
#include <system_error>

#include "content/pickle.h"
#include "content/rpa_archive.h"
#include "platform/fs.h"
#include "platform/unicode.h"

namespace bm::content {

namespace {

constexpr std::string_view kScriptMagic = "RENPY RPC2";
constexpr size_t kSlotEntry = 12;
constexpr size_t kMinScript = kScriptMagic.size() + kSlotEntry;

uint32_t le32(std::string_view s, size_t at) {
  uint32_t v = 0;
  // Runs from the last byte down, so 01 02 00 00 gives 513. The unsigned cast keeps bytes from
  // 0x80 up from sign-extending over the higher bits.
  for (size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

bool is_options_key(std::string_view key) {
  const std::string lower = to_lower(key);
  return lower.ends_with("options.rpyc") && lower.find("/tl/") == std::string::npos &&
         lower.find("screens") == std::string::npos;
}

bool is_version_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<std::string> find_quoted_version(std::string_view text) {
  for (size_t quote = text.find('"'); quote != std::string_view::npos && quote + 1 < text.size();
       quote = text.find('"', quote + 1)) {
    size_t end = quote + 1;
    while (end < text.size() && is_version_char(text[end])) ++end;
    if (end == text.size() || text[end] != '"') continue;
    const std::string_view run = text.substr(quote + 1, end - quote - 1);
    // An empty run fails the dot test first, so front() and back() are not called on an empty
    // view.
    if (run.find('.') != std::string_view::npos && is_digit(run.front()) && is_digit(run.back())) {
      return std::string(run);
    }
  }
  return Err("no quoted version found");
}

Result<std::string> compiled_script_version(std::string_view script) {
  if (script.size() < kMinScript || !script.starts_with(kScriptMagic)) {
    return Err("not a compiled Ren'Py script");
  }
  bool found = false;
  uint64_t start = 0;
  uint64_t length = 0;
  for (size_t pos = kScriptMagic.size();;) {
    const uint32_t slot = le32(script, pos);
    if (slot == 0) break;
    // The scan goes on after a match, so a later slot-1 entry replaces an earlier one.
    if (slot == 1) {
      found = true;
      start = le32(script, pos + 4);
      length = le32(script, pos + 8);
    }
    pos += kSlotEntry;
    // Each round starts with a whole entry in reach, so pos is at most the size and the
    // subtraction cannot wrap.
    if (script.size() - pos < kSlotEntry) break;
  }
  if (!found) return Err("compiled script has no slot 1");
  // Both values come from 32-bit fields, so their 64-bit sum cannot overflow.
  if (start + length > script.size()) return Err("slot 1 lies outside the compiled script");
  BM_ASSIGN_OR_RETURN(std::string text, zlib_decompress(script.substr(start, length)));
  return find_quoted_version(text);
}

Result<std::string> options_script(std::string_view archive) {
  const size_t line_end = archive.find('\n');
  if (line_end == std::string_view::npos) return Err("archive header has no line feed");
  BM_ASSIGN_OR_RETURN(RpaHeader header, parse_rpa_header(archive.substr(0, line_end)));
  // substr throws when it starts past the end. An offset equal to the size passes and gives an
  // empty view, which then fails to inflate.
  if (header.index_offset > archive.size()) return Err("archive index offset beyond the file");
  BM_ASSIGN_OR_RETURN(pickle::ValueRef dict, decode_rpa_index(archive.substr(header.index_offset)));

  const pickle::Value* tuple = nullptr;
  for (const auto& [key, value] : pickle::text_items(*dict)) {
    if (!is_options_key(key)) continue;
    tuple = entry_tuple(*value);
    // The first candidate with a usable tuple is final: if its offset or length is no integer, the
    // call fails and later keys are not tried.
    if (tuple) break;
  }
  if (!tuple) return Err("archive holds no options script");
  BM_ASSIGN_OR_RETURN(RpaEntry entry, entry_from_tuple(*tuple, header.key));
  if (entry.length < entry.prefix.size()) return Err("archive member shorter than its prefix");
  const uint64_t stored = entry.length - entry.prefix.size();
  if (entry.offset > archive.size() || stored > archive.size() - entry.offset) {
    return Err("archive member lies outside the file");
  }
  return entry.prefix + std::string(archive.substr(entry.offset, stored));
}

Result<std::string> config_version(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "game" / "scripts.rpa";
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return Err(ec.message());
  if (size > kMaxScriptsArchiveBytes) return Err("scripts archive too large");
  BM_ASSIGN_OR_RETURN(std::string archive, read_file(path));
  BM_ASSIGN_OR_RETURN(std::string script, options_script(archive));
  return compiled_script_version(script);
}

}  // namespace bm::content
