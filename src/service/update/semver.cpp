/*
 * Parses version text strictly and orders two parsed versions by semantic-version precedence. The
 * parser peels the text from the right: build metadata after '+' is checked and dropped,
 * pre-release identifiers after '-' are stored, and exactly three numbers must remain. The
 * comparison relies on that strictness, since it ranks numeric identifiers by length and therefore
 * needs them free of leading zeros.
 */
#include "service/update/semver.h"

#include <charconv>

namespace bm::service::update {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A numeric part: digits without a leading zero, within 64 bits.
bool read_number(std::string_view s, uint64_t& out) {
  // "0" passes and "01" does not. from_chars reports overflow, so 18446744073709551616, one past
  // the 64-bit maximum, is refused rather than wrapped.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    // For the last part `at` is npos and the count is huge, which substr cuts to the end of the
    // text. Empty parts are kept, so "1..2" gives three parts and the callers can refuse the empty
    // one.
    parts.push_back(s.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

int compare_identifier(const std::string& a, const std::string& b) {
  bool na = is_digits(a), nb = is_digits(b);
  if (na && nb) {
    // Of two numbers the longer is larger, so "9" sorts before "10"; at equal length, text order
    // is numeric order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b);
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
  return a.compare(b);
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const Error bad = Err("not a semantic version: \"" + std::string(text) + "\"");
  std::string_view rest = text;
  // '+' is handled before '-' because metadata may contain hyphens: "1.0.0+a-b" has no
  // pre-release.
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    for (std::string_view id : split(rest.substr(plus + 1), '.'))
      if (!is_identifier(id)) return bad;
    rest = rest.substr(0, plus);
  }
  SemVer v;
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(rest.substr(dash + 1), '.')) {
      uint64_t unused;
      // Only an all-digit identifier must obey the number rules: "01" is refused, "01a" is
      // accepted.
      if (!is_identifier(id) || (is_digits(id) && !read_number(id, unused))) return bad;
      v.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  std::vector<std::string_view> core = split(rest, '.');
  if (core.size() != 3 || !read_number(core[0], v.major) || !read_number(core[1], v.minor) ||
      !read_number(core[2], v.patch))
    return bad;
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A version with a pre-release sorts before the release itself.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
  for (size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i)
    if (int c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0)
      return c < 0 ? -1 : 1;
  // All shared identifiers are equal here, so the longer list is the later version: 1.0.0-alpha
  // sorts before 1.0.0-alpha.1.
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace bm::service::update
