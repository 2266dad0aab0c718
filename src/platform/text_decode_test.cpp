/*
 * Checks how the charset parameter is found and what text comes out of decode_text. The second
 * test is a table of cases covering label lookup, byte-order marks, malformed input and the
 * encodings decoded without ICU. Its long inputs exceed one conversion block, so they also
 * exercise the carrying over between blocks.
 */
#include "platform/text_decode.h"

#include <gtest/gtest.h>

namespace bm {
namespace {

TEST(TextDecode, CharsetParameter) {
  EXPECT_EQ(charset_of("text/plain; charset=ISO-8859-1"), "ISO-8859-1");
  EXPECT_EQ(charset_of("text/plain;foo=bar; CHARSET=\"utf-16le\""), "utf-16le");
  EXPECT_EQ(charset_of("application/json"), "");
  EXPECT_EQ(charset_of(""), "");
}

std::string repeated(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(TextDecode, ByLabelBomAndMalformedInput) {
  // Three UTF-16 units each, so that a pair of surrogates straddles the
  // decoder's blocks somewhere along a long text.
  const std::string long_text = repeated("\xF0\x9F\x98\x80" "a", 40000);
  // The explicit length of 6 keeps the zero bytes, at which a plain literal would end. The units
  // repeat as lead, trail, 'a', so unit 16383, the last of a 16384-unit first block, is a lead
  // (16383 = 3 * 5461) and its trail falls into the next block.
  const std::string long_utf16 = repeated(std::string("\x3D\xD8\x00\xDE" "a\0", 6), 40000);
  struct Case {
    const char* name;
    std::string bytes;
    const char* content_type;
    std::string text;
  };
  // Inputs with zero bytes are given a length for the same reason. Some literals are split because
  // a hex escape takes in all hex digits that follow: "\xFFb" would be one escape, not a byte and
  // a letter.
  const Case cases[] = {
      {"no charset is UTF-8", "caf\xC3\xA9", "text/plain", "caf\xC3\xA9"},
      {"latin1 label means windows-1252", "caf\xE9 \x80", "text/plain; charset=latin1",
       "caf\xC3\xA9 \xE2\x82\xAC"},
      {"labels ignore case and spaces", "\xE9", "text/plain; charset=\" ISO_8859-1 \"", "\xC3\xA9"},
      {"unknown label falls back to UTF-8", "\xC3\xA9", "text/plain; charset=klingon", "\xC3\xA9"},
      {"utf-16 label is little endian", std::string("h\0i\0", 4), "text/plain; charset=utf-16",
       "hi"},
      {"BOM overrides the label and is removed", "\xEF\xBB\xBF\xC3\xA9",
       "text/plain; charset=latin1", "\xC3\xA9"},
      {"UTF-16BE BOM", std::string("\xFE\xFF\0h", 4), "text/plain", "h"},
      {"UTF-16LE BOM", std::string("\xFF\xFEh\0", 4), "text/plain; charset=utf-8", "h"},
      {"malformed UTF-8 becomes U+FFFD",
       "a\xFF"
       "b\xC3",
       "text/plain",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"odd UTF-16 tail becomes U+FFFD", std::string("h\0i", 3), "text/plain; charset=utf-16le",
       "h\xEF\xBF\xBD"},
      {"shift_jis", "\x82\xA0", "text/plain; charset=shift_jis", "\xE3\x81\x82"},
      {"iso-8859-16, decoded without ICU", "\xA4\xAA", "text/plain; charset=iso-8859-16",
       "\xE2\x82\xAC\xC8\x98"},
      {"koi8-r", "\xC1", "text/plain; charset=koi8-r", "\xD0\xB0"},
      {"replacement encoding", "anything", "text/plain; charset=iso-2022-kr", "\xEF\xBF\xBD"},
      {"x-user-defined", "a\x80", "text/plain; charset=x-user-defined", "a\xEF\x9E\x80"},
      {"empty body", "", "text/plain; charset=utf-16", ""},
      {"a long text keeps every character", long_text, "text/plain", long_text},
      {"a long UTF-16 text keeps its pairs", long_utf16, "text/plain; charset=utf-16le",
       long_text},
      {"a long text with malformed bytes", repeated("\xC3" "a", 40000), "text/plain",
       repeated("\xEF\xBF\xBD" "a", 40000)},
  };
  // The case name is printed on a mismatch, since all cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.bytes, c.content_type), c.text) << c.name;
}

}  // namespace
}  // namespace bm
