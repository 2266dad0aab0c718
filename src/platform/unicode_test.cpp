/*
 * Checks lower-casing beyond ASCII and the repair of invalid UTF-8, with expected texts written as
 * UTF-8 literals or as escaped bytes.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace bm {
namespace {

TEST(ToLower, FollowsUnicodeNotOnlyAscii) {
  EXPECT_EQ(to_lower("GAME.EXE"), "game.exe");
  EXPECT_EQ(to_lower("ÄÖÜ-Spiel.EXE"), "äöü-spiel.exe");
  EXPECT_EQ(to_lower("ΣΠΑΡΤΗ"), "σπαρτη");
  EXPECT_EQ(to_lower("İ"), "i̇");  // root locale: dotted capital I keeps its dot
  EXPECT_EQ(to_lower(""), "");
  // The literal is split so that the letter b is not read as a further digit of the escape.
  EXPECT_EQ(to_lower("a\xff"
                     "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(ToValidUtf8, ReplacesInvalidSequences) {
  EXPECT_EQ(to_valid_utf8("plain/ascii"), "plain/ascii");
  EXPECT_EQ(to_valid_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_valid_utf8("\xC3"), "\xEF\xBF\xBD");  // truncated sequence
}

}  // namespace
}  // namespace bm
