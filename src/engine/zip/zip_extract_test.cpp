/*
 * Runs extract_all on checked-in fixtures and on archives that make_zip builds in memory, then
 * compares the folder on disk with an expected tree. Expected trees and snapshots both pass file
 * contents through summary(), so the two maps can be compared directly. Written archives go
 * through extract_bytes, which puts a.zip and the target folder `out` side by side in a temporary
 * folder, so a member climbing one level lands where a test can see it. The memory test starts
 * this same test program again as a child process and reads the report it leaves in a file.
 */
#include "engine/zip/zip_extract.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/zip/zip_test_support.h"
#include "platform/file_mode_for_test.h"

extern char** environ;

namespace bm::zip {
namespace {

namespace fs = std::filesystem;
using testing::fixture;
using testing::make_zip;
using testing::read_file;
using testing::TempDir;
using testing::TestMember;

// The generator of testdata/make_fixtures.sh (xorshift64*, one byte per step).
std::string noise(uint64_t x, size_t n) {
  // The seed must not be 0: shifts and XORs keep a zero state at zero, and every byte would be 0.
  // The callers use 1 and 2, and each step gives the top 8 bits of the 64-bit product.
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    out += static_cast<char>((x * 0x2545F4914F6CDD1DULL) >> 56);
  }
  return out;
}

// The tree the fixtures were made from: path to contents ("/" ends a folder).
std::map<std::string, std::string> fixture_tree(bool with_noise) {
  std::string notes;
  for (int i = 0; i < 500; ++i) notes += "line " + std::to_string(i) + " of the notes\n";
  std::map<std::string, std::string> tree = {
      {"hello.txt", "Hello from the archive.\n"},
      {"empty.txt", ""},
      {"docs/", ""},
      {"docs/notes.txt", notes},
      {"emptydir/", ""},
  };
  if (with_noise) {
    // The block is longer than deflate's 32 KiB window, so its second copy, 33000 bytes back, is
    // out of reach for deflate (32768) but within reach of Deflate64 (65536).
    std::string block = noise(1, 33000);
    tree["data/"] = "";
    // 33000 + 33000 + 66000 + 500 = 132500 bytes: a repeat at long distance, a long run of zeros
    // and a tail that hardly compresses.
    tree["data/noise.bin"] = block + block + std::string(66000, '\0') + noise(2, 500);
  }
  return tree;
}

// Short text for file contents, so a failure prints a readable difference.
std::string summary(const std::string& data) {
  if (data.size() <= 64) return data;
  auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
  return std::to_string(data.size()) + " bytes, CRC-32 " + std::to_string(crc);
}

// Takes the map by value, so the caller's tree keeps its full contents. An expected tree has to
// pass through here before it is compared with a snapshot(), which holds summaries.
std::map<std::string, std::string> summarised(std::map<std::string, std::string> tree) {
  for (auto& [path, data] : tree) data = summary(data);
  return tree;
}

// What lies in the folder: files by contents, folders with "/", links as "-> target".
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    // Links are tested first because is_directory() follows them: a link to a folder would
    // otherwise be listed as a folder.
    if (e.is_symlink())
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      out[rel + "/"] = "";
    else
      out[rel] = summary(read_file(e.path().string()));
  }
  return out;
}

// A failure to open the archive and a failure to extract it come back through the same Status, so
// a test can look for either message.
Status extract_file(const std::string& zip, const std::string& folder, unsigned threads = 0) {
  BM_ASSIGN_OR_RETURN(Archive archive, Archive::open(zip));
  return extract_all(archive, folder, {.threads = threads});
}

// Only `out` is the target folder. The member "../evil" would therefore become dir/evil, next to
// a.zip. An `out` that exists already is kept, with whatever the test put in it.
Status extract_bytes(const TempDir& dir, const std::string& bytes, unsigned threads = 0) {
  testing::write_file(dir / "a.zip", bytes);
  fs::create_directory(dir / "out");
  return extract_file(dir / "a.zip", dir / "out", threads);
}

TEST(ZipExtract, EveryMethodExtractsByteExact) {
  auto tree = fixture_tree(true);
  std::vector<TestMember> written;
  // Folder entries are left out, so docs/ and data/ can only come from the paths of the files in
  // them.
  for (const auto& [path, data] : tree)
    if (path.back() != '/') written.push_back({.name = path, .data = data});
  auto with_method = [&](uint16_t method) {
    auto members = written;
    for (auto& m : members) m.method = method;
    return make_zip(members);
  };
  struct Case {
    const char* what;
    // `written` decides how this is read: as a name for fixture() or as the archive's own bytes
    // for extract_bytes().
    std::string zip;  // a fixture's name, or the bytes of a written archive
    // Whether the archive holds data/noise.bin; it is passed to fixture_tree() to get the matching
    // expected tree.
    bool noise;
    bool written;
  } cases[] = {
      {"stored", "stored.zip", false, false}, {"deflate", "deflate.zip", true, false},
      {"zip64", "zip64.zip", false, false},   {"deflate64", "deflate64.zip", true, false},
      {"bzip2", "bzip2.zip", true, false},    {"lzma", "lzma.zip", true, false},
      {"xz", with_method(95), true, true},    {"zstd", with_method(93), true, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Status s = c.written ? extract_bytes(dir, c.zip) : extract_file(fixture(c.zip), dir.path());
    ASSERT_TRUE(s.ok()) << c.what << ": " << s.error();
    auto want = summarised(fixture_tree(c.noise));
    auto got = snapshot(c.written ? dir / "out" : dir.path());
    if (c.written) {  // the written archives carry no folder entries
      // No file lies in emptydir/, so without an entry of its own nothing asks for it. The other
      // folders stay in the expected tree, as their files need them.
      want.erase("emptydir/");
      got.erase("a.zip");
    }
    EXPECT_EQ(got, want) << c.what;
  }
}

TEST(ZipExtract, LzmaMembersEndAtTheirRecordedSizeWithOrWithoutAMarker) {
  const std::string data = fixture_tree(true)["data/noise.bin"];
  // Bit 1 of a member's flags, which in a ZIP announces an end marker for LZMA data. The cases set
  // it independently of the marker itself, so two of the four contradict their data.
  const uint16_t kMarkerFlag = 2;
  struct Case {
    const char* what;
    uint16_t flags;
    bool marker;
  } cases[] = {{"marker announced and present", kMarkerFlag, true},
               {"marker not announced, present", 0, true},
               {"marker not announced, absent", 0, false},
               {"marker announced, absent", kMarkerFlag, false}};
  for (const Case& c : cases) {
    TempDir dir;
    Status s = extract_bytes(dir, make_zip({{.name = "noise.bin",
                                             .data = data,
                                             .method = 14,
                                             .flags = c.flags,
                                             .lzma_end_marker = c.marker}}));
    EXPECT_TRUE(s.ok()) << c.what << ": " << s.error();
    // When extraction failed, read_file() gives "<missing>", so this check fails too instead of
    // stopping the remaining cases.
    EXPECT_EQ(summary(read_file(dir / "out/noise.bin")), summary(data)) << c.what;
  }
}

TEST(ZipExtract, RefusesUnsafeOrDamagedArchivesBeforeWritingOutside) {
  TempDir outside;
  // An absolute path inside a second temporary folder: if a member or link did get there, it would
  // touch only a folder that is removed afterwards.
  std::string absolute = outside / "absolute";
  std::string deflated = read_file(fixture("deflate.zip"));
  // Symbolic link type (0120000) with permissions 0777. Such a member's data is the link's target.
  const uint32_t kLink = 0120777;
  // Paths are judged from where the entry lies. "a/../../evil" enters a, steps back to the target
  // folder and then above it. The link d/l to "x/../../.." starts in d: d/x, d, the target folder,
  // then one above. Each case names a part of the message, so a refusal for another reason does
  // not pass.
  struct Case {
    const char* what;
    std::string zip;
    std::string error;
  } cases[] = {
      {"encrypted", read_file(fixture("encrypted.zip")), "is encrypted"},
      {"unknown method", make_zip({{.name = "a", .data = "x", .method = 98}}),
       "unsupported compression method PPMd"},
      {"parent step", make_zip({{.name = "../evil", .data = "x"}}), "leaves the target folder"},
      {"parent step after a name", make_zip({{.name = "a/../../evil", .data = "x"}}),
       "leaves the target folder"},
      {"absolute name", make_zip({{.name = absolute, .data = "x"}}), "absolute path"},
      {"link outside", make_zip({{.name = "l", .data = "../..", .unix_mode = kLink}}),
       "leaves the target folder"},
      {"absolute link", make_zip({{.name = "l", .data = outside.path(), .unix_mode = kLink}}),
       "leaves the target folder"},
      {"link climbing through a name",
       make_zip({{.name = "d/l", .data = "x/../../..", .unix_mode = kLink}}),
       "may leave the target folder"},
      {"written through an earlier link",
       make_zip({{.name = "sub/", .data = ""},
                 {.name = "l", .data = "sub", .unix_mode = kLink},
                 {.name = "l/x", .data = "x"}}),
       "would be written through the link l"},
      {"truncated", deflated.substr(0, deflated.size() / 2), "not a ZIP archive"},
      {"bad CRC", make_zip({{.name = "a", .data = "hello", .crc = 1234}}), "CRC-32 mismatch"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Status s = extract_bytes(dir, c.zip);
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_NE(s.error().find(c.error), std::string::npos) << c.what << ": " << s.error();
    // Where both "../evil" and "a/../../evil" would land, as the target folder is dir/out.
    EXPECT_FALSE(fs::exists(dir / "evil")) << c.what;
    // Where "l/x" would land if it were written through the link l to sub.
    EXPECT_FALSE(fs::exists(dir / "out/sub/x")) << c.what;
    EXPECT_FALSE(fs::exists(absolute)) << c.what;
  }
}

TEST(ZipExtract, AppliesRecordedModesWithoutSetuidAndCreatesLinks) {
  TempDir dir;
  Status s = extract_file(fixture("unix.zip"), dir.path());
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(mode_of(dir / "tool.sh"), 0755u);
  // The recorded bits are masked to 0777, so the setuid bit is gone and 0755 remains.
  EXPECT_EQ(mode_of(dir / "setuid.sh"), 0755u);
  EXPECT_EQ(mode_of(dir / "readonly.txt"), 0444u);
  // Read through the link libfoo.so, so this also shows that its target libfoo.so.1 was extracted
  // beside it.
  EXPECT_EQ(read_file(dir / "lib/libfoo.so"), "library\n");
  EXPECT_EQ(fs::read_symlink(dir / "lib/libfoo.so"), "libfoo.so.1");
  EXPECT_EQ(fs::read_symlink(dir / "lib/tool-link"), "../tool.sh");
  EXPECT_EQ(fs::read_symlink(dir / "docslink"), "docs");

  // Again over the first extraction: links and read-only files are replaced, not refused.
  s = extract_file(fixture("unix.zip"), dir.path());
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(fs::read_symlink(dir / "lib/libfoo.so"), "libfoo.so.1");
  EXPECT_EQ(read_file(dir / "readonly.txt"), "read only\n");
}

TEST(ZipExtract, FilesWithoutRecordedModesFollowTheUmask) {
  TempDir dir;
  mode_t old = umask(027);
  Status s = extract_bytes(dir, make_zip({{.name = "d/a.txt", .data = "x"}}));
  // The umask belongs to the whole process, so it is put back before any assertion can leave the
  // test.
  umask(old);
  ASSERT_TRUE(s.ok()) << s.error();
  // 0666 without the bits of 027 is 0640; for the folder, 0777 without them is 0750.
  EXPECT_EQ(mode_of(dir / "out/d/a.txt"), 0640u);
  EXPECT_EQ(mode_of(dir / "out/d"), 0750u);
}

TEST(ZipExtract, ReplacesExistingEntriesInsteadOfWritingThroughThem) {
  TempDir dir, outside;
  fs::create_directory(dir / "out");
  testing::write_file(outside / "target", "outside");
  fs::create_symlink(outside / "target", dir / "out/linked.txt");
  // A hard link shares its contents with the outside file, and no link check would notice it.
  // Truncating hard.txt in place would change outside/target, so a new file has to take over the
  // name.
  fs::create_hard_link(outside / "target", dir / "out/hard.txt");
  fs::create_directory_symlink(outside.path(), dir / "out/folder");
  testing::write_file(dir / "a.zip", make_zip({{.name = "linked.txt", .data = "new"},
                                               {.name = "hard.txt", .data = "new"},
                                               {.name = "folder/target", .data = "new"}}));
  Status s = extract_file(dir / "a.zip", dir / "out");
  ASSERT_TRUE(s.ok()) << s.error();
  // All three members could reach this one file: through the symbolic link, the hard link and the
  // linked folder.
  EXPECT_EQ(read_file(outside / "target"), "outside");
  EXPECT_EQ(read_file(dir / "out/linked.txt"), "new");
  // Reading "new" is not enough, since a write through the link would read back the same.
  EXPECT_FALSE(fs::is_symlink(dir / "out/linked.txt"));
  EXPECT_EQ(read_file(dir / "out/hard.txt"), "new");
  EXPECT_FALSE(fs::is_symlink(dir / "out/folder"));
  EXPECT_EQ(read_file(dir / "out/folder/target"), "new");
}

TEST(ZipExtract, ThreadsGiveTheResultOfArchiveOrder) {
  const uint32_t kLink = 0120777;
  std::vector<TestMember> members;
  // Sizes grow from 0 to 39000 bytes, so with several threads members may finish decoding in
  // another order than the archive's. The files are spread over d0 to d4, as in d3/f3 for i = 3.
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(i);
    members.push_back({.name = "d" + std::to_string(i % 5) + "/f" + n,
                       .data = std::string(1000 * i, static_cast<char>('a' + i % 26)),
                       .method = 8,
                       .unix_mode = 0100600u + (i % 2) * 0100});
  }
  // Later members with the same name win, whatever they are.
  members.push_back({.name = "d0/f0", .data = "second", .unix_mode = 0100644});
  members.push_back({.name = "d1/f1", .data = "d0/f0", .unix_mode = kLink});
  members.push_back({.name = "d2/f2", .data = "x", .unix_mode = kLink});
  // The name is now a file, a link and a file again; writing through the link would leave the text
  // in d2/x instead.
  members.push_back({.name = "d2/f2", .data = "file again"});
  members.push_back({.name = "ro/", .data = "", .unix_mode = 040555});
  // Follows its folder's entry, whose mode is 0555. Were that mode applied at once, a user other
  // than root could not create this file.
  members.push_back({.name = "ro/inside", .data = "written before the folder turns read-only"});
  std::string zip = make_zip(members);
  TempDir one, many;
  ASSERT_TRUE(extract_bytes(one, zip, 1).ok());
  Status s = extract_bytes(many, zip, 8);
  ASSERT_TRUE(s.ok()) << s.error();
  // The extraction with one thread is the reference. The checks of single names below it pin the
  // reference too, so a mistake that both runs share does not go unnoticed.
  auto want = snapshot(one / "out");
  EXPECT_EQ(snapshot(many / "out"), want);
  EXPECT_EQ(want["d0/f0"], "second");
  EXPECT_EQ(want["d1/f1"], "-> d0/f0");
  EXPECT_EQ(want["d2/f2"], "file again");
  // Odd members record 0700 and even ones 0600, and 3 is odd.
  EXPECT_EQ(mode_of(many / "out/d3/f3"), 0700u);
  EXPECT_EQ(mode_of(many / "out/ro"), 0555u);
}

// The extraction of a hostile archive runs in a child process, whose peak address space then
// tells what the decoders asked for at once.
constexpr char kMemoryChildZip[] = "BM_ZIP_MEMORY_CHILD_ZIP";
// The child's report: growth in KiB, a space, then the error text, if any.
constexpr char kMemoryChildOut[] = "BM_ZIP_MEMORY_CHILD_OUT";

// Lines read like "VmPeak:   123456 kB"; stoull skips the blanks and stops before the unit. A key
// that is not found gives 0.
uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key)));
  return 0;
}

TEST(ZipExtractChild, ExtractsAndReportsItsPeakAddressSpace) {
  const char* zip = std::getenv(kMemoryChildZip);
  const char* out = std::getenv(kMemoryChildOut);
  if (!zip || !out) GTEST_SKIP() << "run by ZipExtract.DecodersShareOneMemoryBudget";
  TempDir dir;
  // VmPeak is the highest size over the whole life of the process, so the size before extraction
  // is subtracted to leave out the test program itself.
  uint64_t before = status_kib("VmSize:");
  Status s = extract_file(zip, dir.path(), 8);
  std::ofstream(out) << (status_kib("VmPeak:") - before) << " " << (s.ok() ? "" : s.error());
}

TEST(ZipExtract, DecodersShareOneMemoryBudget) {
  // Eight members that each claim a 1 GiB zstd window (allowed for their recorded 512 MiB), hold
  // it for 8 MiB of output and then end short of what they recorded.
  TempDir dir;
  // --long=30 asks for a window of 2^30 bytes. Input from a pipe has no known size, so zstd cannot
  // shrink the window to the 8 MiB that follow.
  std::string frame_cmd = "head -c 8M /dev/zero | zstd -q --long=30 -c > " + (dir / "frame");
  ASSERT_EQ(std::system(frame_cmd.c_str()), 0);
  std::vector<TestMember> members;
  for (int i = 0; i < 8; ++i)
    members.push_back({.name = "m" + std::to_string(i),
                       .data = "",
                       .method = 93,
                       .packed = read_file(dir / "frame"),
                       .recorded_size = uint64_t{512} << 20});
  testing::write_file(dir / "hostile.zip", make_zip(members));

  std::string exe = fs::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=ZipExtractChild.ExtractsAndReportsItsPeakAddressSpace";
  std::vector<std::string> env = {std::string(kMemoryChildZip) + "=" + (dir / "hostile.zip"),
                                  std::string(kMemoryChildOut) + "=" + (dir / "peak")};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
  // These pointers lead into the strings of `env`, which must not grow or change until posix_spawn
  // has returned.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::istringstream report(read_file(dir / "peak"));
  uint64_t peak_kib = 0;
  std::string error;
  report >> peak_kib;
  // If the child left no report, the number does not parse and `error` stays empty, so the next
  // check fails instead of a peak of 0 passing.
  std::getline(report >> std::ws, error);
  EXPECT_NE(error.find("is shorter than recorded"), std::string::npos) << error;
  // Two windows at a time, and room for threads and their heaps.
  EXPECT_LT(peak_kib, uint64_t{3} << 20) << "peak address space growth in KiB";
}

}  // namespace
}  // namespace bm::zip
