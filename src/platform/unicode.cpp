#include "platform/unicode.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace bm {

namespace {

icu::UnicodeString from_utf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

}  // namespace

std::string to_lower(std::string_view utf8) {
  // The root locale keeps the result the same for every user (no Turkish i).
  icu::UnicodeString s = from_utf8(utf8);
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string to_valid_utf8(std::string_view bytes) {
  bool ascii = true;
  for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(bytes);
  std::string out;
  from_utf8(bytes).toUTF8String(out);
  return out;
}

}  // namespace bm
