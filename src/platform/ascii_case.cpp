/*
 * Applies the header's single-character fold byte by byte to whole strings, so bytes outside A-Z
 * must match exactly.
 */
#include "platform/ascii_case.h"

namespace bm {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
  // The size test comes first: with a shorter text the subtraction would wrap around.
  return text.size() >= suffix.size() &&
         ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace bm
