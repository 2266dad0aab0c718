/*
 * Tests the ASCII folding by itself, then under a Turkish locale together with callers that
 * compare protocol text: charset decoding, header lookup and form encoding.
 */
#include "platform/ascii_case.h"

#include <gtest/gtest.h>

#include <cctype>

#include "platform/http.h"
#include "platform/text_decode.h"
#include "platform/turkish_locale_for_test.h"

namespace bm {
namespace {

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("ISO-8859-1 WINDOWS-1252 Caf\xC3\x89 \xC4\xB0"),
            "iso-8859-1 windows-1252 caf\xC3\x89 \xC4\xB0");
  EXPECT_TRUE(ascii_iequals("Content-Type", "CONTENT-TYPE"));
  EXPECT_FALSE(ascii_iequals("content-type", "content-typ"));
  // These are the UTF-8 forms of É and é: a pair that differs only in case, yet not in ASCII
  // letters.
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
  EXPECT_TRUE(ascii_iends_with("Game.ExE", ".exe"));
  EXPECT_FALSE(ascii_iends_with("exe", ".exe"));
  EXPECT_TRUE(ascii_alnum('Z') && ascii_alnum('a') && ascii_alnum('7'));
  // '@' and '[' are the neighbours of 'A' and 'Z', so a range one too wide would show here.
  EXPECT_FALSE(ascii_alnum('-') || ascii_alnum('\xE9') || ascii_alnum('@') || ascii_alnum('['));
  EXPECT_EQ(ascii_upper('i'), 'I');
}

// The C library under this locale is what broke these comparisons: each row
// is a comparison of protocol text that must hold whatever the user's locale.
TEST(AsciiCase, ProtocolTextUnderATurkishLocale) {
  TurkishLocale turkish;
  // Without the locale the rows below would pass and prove nothing, so the test stops.
  ASSERT_TRUE(turkish.active()) << kTurkishLocale << " is missing: ./run setup generates it";
  // Through volatiles: the compiler assumes that tolower never answers an upper-case letter.
  volatile char upper_i = 'I';
  volatile int lowered = std::tolower(upper_i);
  ASSERT_EQ(lowered, 'I') << "the locale no longer shows the fault these rows guard";

  struct Case {
    const char* name;
    std::string content_type;
  };
  // Every label holds a capital I, the letter tolower leaves unchanged here. The byte E9 is é in
  // all three charsets and must come out as its two UTF-8 bytes.
  const Case labels[] = {
      {"ISO-8859-1", "text/plain; charset=ISO-8859-1"},
      {"LATIN1", "text/plain; charset=LATIN1"},
      {"WINDOWS-1252", "text/plain; charset=WINDOWS-1252"},
  };
  for (const Case& c : labels)
    EXPECT_EQ(decode_text("Caf\xE9", c.content_type), "Caf\xC3\xA9") << c.name;

  http::Response r;
  r.headers = {{"www-authenticate", "Bearer"}, {"content-disposition", "inline"}};
  ASSERT_NE(r.header("WWW-AUTHENTICATE"), nullptr);
  EXPECT_EQ(*r.header("WWW-AUTHENTICATE"), "Bearer");
  ASSERT_NE(r.header("CONTENT-DISPOSITION"), nullptr);
  EXPECT_EQ(*r.header("Content-Disposition"), "inline");

  EXPECT_EQ(ascii_lower("BRINDLEMOTH.EXAMPLE"), "brindlemoth.example");
  EXPECT_TRUE(ascii_iends_with("INSTALLER.EXE", ".exe"));
  EXPECT_TRUE(ascii_iequals("IDLE.MOTION3.JSON", "idle.motion3.json"));
  // The ASCII letters pass through, and each byte of the last character becomes its own percent
  // escape.
  EXPECT_EQ(http::form_encode("Id\xC4\xB0"), "Id%C4%B0");
}

}  // namespace
}  // namespace bm
