/*
 * Decodes in one pass and never rereads its output, so "%2541" gives "%41", not "A".
 */
#include "platform/percent_decode.h"

namespace bm {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    int hi = -1, lo = -1;
    // Both digits must exist: a trailing "%4" is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      hi = hex_value(s[i + 1]);
      lo = hex_value(s[i + 2]);
    }
    if (hi >= 0 && lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace bm
