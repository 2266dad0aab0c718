/*
 * Builds small archives in memory, overwrites header fields at known offsets and checks which
 * error opening or reading gives; a ZIP64 fixture covers a good archive. The helpers find the
 * records from the end, taking the last 22 bytes as the end record, which holds for archives
 * without a comment. Edits keep the length unless a test inserts bytes, so offsets have to be
 * looked up again after an insertion.
 */
#include "engine/zip/zip_archive.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "engine/zip/zip_test_support.h"

namespace bm::zip {
namespace {

using testing::make_zip;
using testing::TempDir;
using testing::TestMember;

// Writes the lowest byte first. One call can also set two neighbouring 16-bit fields, the first of
// them in the low half of v.
void put32(std::string& zip, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
}
uint32_t get32(const std::string& zip, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(zip[at + i]);
  return v;
}
size_t end_record(const std::string& zip) { return zip.size() - 22; }
size_t central(const std::string& zip) { return get32(zip, end_record(zip) + 16); }

Result<Archive> open_bytes(const TempDir& dir, const std::string& bytes) {
  testing::write_file(dir / "a.zip", bytes);
  return Archive::open(dir / "a.zip");
}

TEST(ZipArchive, ListsTheCentralDirectoryOfAZip64Archive) {
  auto archive = Archive::open(testing::fixture("zip64.zip"));
  ASSERT_TRUE(archive.ok()) << archive.error();
  // Keyed by name, so the comparison does not depend on the order of the directory.
  std::map<std::string, std::pair<MemberKind, uint64_t>> seen;
  for (const Member& m : archive->members()) seen[m.name] = {m.kind, m.size};
  std::map<std::string, std::pair<MemberKind, uint64_t>> want = {
      {"hello.txt", {MemberKind::kFile, 24}},     {"empty.txt", {MemberKind::kFile, 0}},
      {"docs/", {MemberKind::kDirectory, 0}},     {"docs/notes.txt", {MemberKind::kFile, 10890}},
      {"emptydir/", {MemberKind::kDirectory, 0}},
  };
  EXPECT_EQ(seen, want);
}

TEST(ZipArchive, RefusesDamagedArchivesWithAClearError) {
  // Flag 8 on a.txt stops its local sizes from being compared, so the edited compressed size gets
  // as far as the range check.
  const std::string good = make_zip(
      {{.name = "a.txt", .data = "hello", .flags = 8}, {.name = "b.txt", .data = "world"}});
  auto edited = [&](const std::function<void(std::string&)>& edit) {
    std::string zip = good;
    edit(zip);
    return zip;
  };
  // The edits reach one field each, or a pair: end record + 16 is the directory offset, + 8 both
  // entry counts, + 4 the disk number; directory + 20 is the first compressed size and byte 30 the
  // first local name byte.
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"empty file", "", "not a ZIP archive"},
      {"text", std::string(100, 'x'), "not a ZIP archive"},
      {"end record cut", good.substr(0, good.size() - 1), "not a ZIP archive"},
      {"directory past the end",
       edited([](std::string& z) { put32(z, end_record(z) + 16, 0x7fffffff); }),
       "central directory lies outside"},
      {"too many entries",
       edited([](std::string& z) { put32(z, end_record(z) + 8, 1000 << 16 | 1000); }),
       "cannot hold 1000 entries"},
      {"local name differs", edited([](std::string& z) { z[30] = 'X'; }), "local header differs"},
      {"data past the directory",
       edited([](std::string& z) { put32(z, central(z) + 20, 1 << 20); }),
       "data lies outside the archive"},
      {"multi-volume", edited([](std::string& z) { z[end_record(z) + 4] = 1; }), "multi-volume"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto archive = open_bytes(dir, c.bytes);
    ASSERT_FALSE(archive.ok()) << c.what;
    EXPECT_NE(archive.error().find(c.error), std::string::npos)
        << c.what << ": " << archive.error();
  }
}

TEST(ZipArchive, RefusesOverlappingMembers) {
  // Two directory entries for one local header: the classic way to make a small bomb.
  std::string zip = make_zip({{.name = "a.txt", .data = "hello"}});
  size_t cd = central(zip);
  // The fixed 46 bytes plus the 5 of "a.txt".
  std::string entry = zip.substr(cd, 46 + 5);
  zip.insert(cd + entry.size(), entry);
  // Looked up after the insertion, which moved the end record by 51 bytes.
  size_t end = end_record(zip);
  // Both counts must agree, or the archive would be refused as multi-volume instead.
  put32(zip, end + 8, 2 << 16 | 2);
  put32(zip, end + 12, static_cast<uint32_t>(2 * entry.size()));
  TempDir dir;
  auto archive = open_bytes(dir, zip);
  ASSERT_FALSE(archive.ok());
  EXPECT_NE(archive.error().find("overlaps another member"), std::string::npos) << archive.error();
}

TEST(ZipArchive, ReadMemberChecksSizeAndData) {
  std::string text(5000, 'z');
  // Changes the size in the directory alone. Flag 8 keeps the local header from contradicting it,
  // and deflate is needed because a stored member with unequal sizes is refused on opening.
  auto sized = [&](uint32_t size) {
    std::string zip = make_zip({{.name = "a.txt", .data = text, .method = 8, .flags = 8}});
    put32(zip, central(zip) + 24, size);
    return zip;
  };
  std::string corrupt = make_zip({{.name = "a.txt", .data = text, .method = 8}});
  corrupt[30 + 5] = '\xff';  // first byte of the deflate stream: block type 3
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"larger than recorded", sized(4000), "larger than recorded"},
      {"shorter than recorded", sized(6000), "shorter than recorded"},
      {"corrupt stream", corrupt, "corrupt deflate data"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto archive = open_bytes(dir, c.bytes);
    // Opening must succeed, as it does not decode any data; the fault has to show up in
    // read_member.
    ASSERT_TRUE(archive.ok()) << c.what << ": " << archive.error();
    Status read = archive->read_member(0, [](const uint8_t*, size_t) { return Ok(); });
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << c.what << ": " << read.error();
    // The message must begin with the member's name, whether the size checks or the decoder raised
    // it.
    EXPECT_EQ(read.error().rfind("member \"a.txt\"", 0), 0u) << read.error();
  }
}

}  // namespace
}  // namespace bm::zip
