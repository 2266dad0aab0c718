#include "content/rpa_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "library/test_folder.h"

namespace bm::content {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

fs::path testdata() { return fs::path(std::getenv("BM_SOURCE_DIR")) / "src/content/testdata"; }

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<std::string> member(const fs::path& archive, const std::string& name) {
  auto r = read_member(archive, name);
  if (!r.ok()) return std::nullopt;
  return *r;
}

// Every archive that make_fixtures.py wrote with a readable header holds the
// same members; the index entries cover the rules on keys, values and bounds.
TEST(RpaArchive, ReadsEveryMemberOfEveryHeaderFormAndProtocol) {
  const std::string png = slurp(testdata() / "members/eileen_happy.png");
  const std::string moc = slurp(testdata() / "members/model.moc3");
  const std::string tail = slurp(testdata() / "members/tail.bin");
  ASSERT_EQ(png.size(), 300u);
  const std::optional<std::string> none;
  const std::pair<std::string, std::optional<std::string>> expected[] = {
      {"images/Eileen Happy.png", png},
      {"IMAGES\\EILEEN HAPPY.PNG", png},         // requests are normalised too
      {"sprites/model.moc3", moc},               // bytes prefix + stored bytes
      {"textprefix.txt", "h\xc3\xa9llo world"},  // text prefix gives its UTF-8
      {"intprefix.txt", "int"},                  // other prefixes give nothing
      {"noneprefix.txt", "none"},
      {"two.txt", none},         // tuple of two elements
      {"tuplevalue.txt", none},  // value is a tuple, not a list
      {"emptylist.txt", none},
      {"byteskey.txt", none},  // key stored as bytes
      {"textkey.txt", "keys"},
      {"char/eileen.png", "lower"},  // of two keys with one name, the later
      {"CHAR\\EILEEN.PNG", "lower"},
      {"onlyprefix.txt", "pre"},  // length == prefix length
      {"shortlength.txt", none},  // length < prefix length
      {"negative.txt", none},
      {"beyond.txt", none},
      {"bigint.txt", none},     // beyond the signed 64-bit range
      {"multi.txt", "multi"},   // only the first tuple counts
      {"extra.txt", "multi"},   // elements after the third ignored
      {"tail.bin", tail},       // ends exactly at the end of the file
      {"tail_plus.bin", none},  // one byte more
      {"missing.txt", none},
      {"./images/eileen happy.png", none},  // no other normalisation
  };
  for (const char* archive :
       {"rpa2_p2.rpa", "rpa3_p2.rpa", "rpa3_p4.rpa", "rpa3_p5.rpa", "hdr_four_tokens.rpa",
        "hdr_upper_zeros.rpa", "hdr_plus.rpa", "hdr_unicode_space.rpa"}) {
    for (const auto& [name, bytes] : expected) {
      EXPECT_EQ(member(testdata() / archive, name), bytes) << archive << " " << name;
    }
  }
}

TEST(RpaArchive, UnreadableHeadersMakeTheArchiveAbsent) {
  // "0x" prefix, a minus sign, and a line feed beyond the first 64 bytes.
  for (const char* archive : {"hdr_0x.rpa", "hdr_minus.rpa", "hdr_long.rpa"}) {
    EXPECT_FALSE(read_member(testdata() / archive, "textkey.txt").ok()) << archive;
  }
  library::TestFolder dir;
  EXPECT_FALSE(read_member(dir.root() / "absent.rpa", "x").ok());
  EXPECT_FALSE(read_member(dir.root(), "x").ok());  // a folder
  dir.put("empty.rpa", "");
  EXPECT_FALSE(read_member(dir.root() / "empty.rpa", "x").ok());
}

TEST(RpaArchive, ParsesHeaderLines) {
  struct Case {
    std::string line;
    std::optional<RpaHeader> header;
  };
  const Case cases[] = {
      {"RPA-3.0 00000000000000ff 0000002a", RpaHeader{0xff, 0x2a}},
      {"RPA-2.0 ff", RpaHeader{0xff, 0}},
      {"X 1 2 junk more", RpaHeader{1, 2}},
      {"  RPA-3.0\t\tAbC\r", RpaHeader{0xabc, 0}},
      {"RPA-3.0 +10 +0", RpaHeader{0x10, 0}},
      {"RPA-3.0\xe3\x80\x80"
       "10\xc2\xa0"
       "2",
       RpaHeader{0x10, 2}},  // U+3000, U+00A0
      {"RPA-3.0 ffffffffffffffff 0", RpaHeader{UINT64_MAX, 0}},
      {"RPA-3.0 00000000000000000000ffffffffffffffff 0", RpaHeader{UINT64_MAX, 0}},
      {"RPA-3.0 10000000000000000 0", std::nullopt},  // 2^64
      {"RPA-3.0", std::nullopt},
      {"", std::nullopt},
      {"RPA-3.0 + 1", std::nullopt},
      {"RPA-3.0 0x10 1", std::nullopt},
      {"RPA-3.0 -10 1", std::nullopt},
      {"RPA-3.0 10 -1", std::nullopt},
      {"RPA-3.0 10 g", std::nullopt},
      {"RPA-3.0 ++10", std::nullopt},
      {"RPA-3.0 10 \xff", std::nullopt},  // not UTF-8
  };
  for (const Case& c : cases) {
    auto r = parse_rpa_header(c.line);
    ASSERT_EQ(r.ok(), c.header.has_value()) << testing::PrintToString(c.line);
    if (c.header) {
      EXPECT_EQ(r->index_offset, c.header->index_offset) << c.line;
      EXPECT_EQ(r->key, c.header->key) << c.line;
    }
  }
}

TEST(RpaArchive, NormalisesSlashesAndLetterCaseOnly) {
  EXPECT_EQ(norm("Images\\Sub/\xc3\x89T\xc3\x89.PNG"), "images/sub/\xc3\xa9t\xc3\xa9.png");
  EXPECT_EQ(norm("./A//B"), "./a//b");
}

TEST(RpaArchive, InflatesOneZlibStream) {
  const std::string text(100000, 'z');
  std::string packed(compressBound(text.size()), '\0');
  uLongf packed_size = packed.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                     reinterpret_cast<const Bytef*>(text.data()), text.size()),
            Z_OK);
  packed.resize(packed_size);

  EXPECT_EQ(zlib_decompress(packed).value(), text);
  EXPECT_EQ(zlib_decompress(packed + "trailing bytes").value(), text);
  EXPECT_FALSE(zlib_decompress(packed.substr(0, packed.size() - 1)).ok());
  EXPECT_FALSE(zlib_decompress("").ok());
  EXPECT_FALSE(zlib_decompress("not zlib").ok());
  auto capped = zlib_decompress(packed, 1000);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error(), "zlib stream inflates beyond the limit");
}

TEST(RpaArchive, TruncatedArchivesNeverYieldWrongBytes) {
  const std::string whole = slurp(testdata() / "rpa3_p4.rpa");
  const std::string png = slurp(testdata() / "members/eileen_happy.png");
  library::TestFolder dir;
  size_t readable = 0;
  for (size_t n = 0; n <= whole.size(); ++n) {
    const fs::path cut = dir.put("cut.rpa", whole.substr(0, n));
    auto r = read_member(cut, "images/eileen happy.png");
    if (r.ok()) {
      EXPECT_EQ(*r, png) << n;
      ++readable;
    }
  }
  // Only cuts within the tail data, after the index, leave the member readable.
  EXPECT_EQ(readable, slurp(testdata() / "members/tail.bin").size() + 1);
}

}  // namespace
}  // namespace bm::content
