// Case folding and letter classes of protocol text: charset labels, header and host names, URL
// schemes, file extensions. Only the letters A-Z fold, whatever the locale: the
// C library's tolower answers 'I' for 'I' under a Turkish locale, and such text
// is never a language's words (those fold through ICU, see unicode.h).
#pragma once

#include <string>
#include <string_view>

namespace bm {

// `c` with A-Z turned to a-z; every other byte as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// `c` with a-z turned to A-Z; every other byte as it is.
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Whether `c` is one of 0-9, A-Z, a-z (never a byte of another alphabet).
constexpr bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || ascii_lower(c) != ascii_upper(c);
}

// `text` with A-Z turned to a-z; every other byte (UTF-8 included) as it is.
std::string ascii_lower(std::string_view text);

// Whether `a` and `b` are the same but for the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

// Whether `text` ends with `suffix`, the case of ASCII letters aside.
bool ascii_iends_with(std::string_view text, std::string_view suffix);

}  // namespace bm
