/*
 * Feeds raw names to decode_member_name and compares UTF-8 bytes: unflagged 0x82 becomes é by
 * CP437, while a flagged name keeps its bytes, and backslashes turn into '/' either way.
 */
#include "engine/zip/member_name.h"

#include <gtest/gtest.h>

namespace bm::zip {
namespace {

TEST(MemberName, DecodesCp437UnlessFlaggedUtf8AndTakesBackslashesAsSeparators) {
  struct Case {
    std::string raw;
    bool utf8;
    std::string name;
  } cases[] = {
      {"plain/name.txt", false, "plain/name.txt"},
      {"caf\x82\\men\xa5.txt", false, "caf\xc3\xa9/men\xc3\x91.txt"},   // é, Ñ
      {"\xb0\xdb\xfe", false, "\xe2\x96\x91\xe2\x96\x88\xe2\x96\xa0"},  // ░█■
      {"caf\xc3\xa9\\x.txt", true, "caf\xc3\xa9/x.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_member_name(c.raw, c.utf8), c.name) << c.raw;
}

}  // namespace
}  // namespace bm::zip
