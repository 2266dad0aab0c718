/*
 * Drives both ways of adopting a folder, pointing at one and scanning a root, against real files
 * under a TestFolder, then reads the marker, state file, index and permissions back from disk.
 * Locate tests go through the fixture's locate, whose hooks answer a chosen version, collect
 * progress in progress_ and hand out index_result_, which a test may replace beforehand to make
 * the index step fail. Scan tests first lay down markers with mark and, where needed, earlier
 * index records with upsert_index_p, because what a scan does to a folder depends on what the
 * index already says about it.
 */
#include "library/adoption.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "library/test_folder.h"
#include "platform/sha256.h"

namespace bm::library {
namespace {

namespace fs = std::filesystem;

class AdoptionTest : public testing::Test {
 protected:
  // No test creates the data folder beforehand: the first index write has to do it, which is what
  // the last test blocks.
  fs::path index() const { return folder_ / "data/installed.json"; }

  // The slug is "g" and the platform "pc" in every call, so tests that look the record up
  // afterwards rely on those two values. Leaving out the version makes the hook answer that the
  // folder declares none.
  Result<LocateResult> locate(const std::string& folder,
                              std::optional<std::string> version = std::nullopt) {
    LocateHooks hooks{
        .version_of = [version](const fs::path&) { return version; },
        .progress = [this](size_t done, size_t total) { progress_.emplace_back(done, total); },
        .index_path = [this]() -> Result<fs::path> { return index_result_; },
    };
    return locate_existing("g", "pc", folder, hooks);
  }

  // Gives a folder a marker of version "2.0" for "pc". The folder is created first because writing
  // a marker needs an existing one. With no files given, the marker lists none, which makes a scan
  // list the folder itself. ASSERT_TRUE requires a function returning void, and its failure leaves
  // only this helper, not the calling test.
  void mark(const std::string& rel, const std::string& slug, std::vector<FileEntry> files = {}) {
    fs::create_directories(folder_ / rel);
    ASSERT_TRUE(write_marker_p(folder_ / rel, slug, "2.0", "pc", files).ok());
  }

  TestFolder folder_;
  std::vector<std::pair<size_t, size_t>> progress_;
  // The initialiser calls index(), which reads folder_, so folder_ must stay declared above this
  // member.
  Result<fs::path> index_result_ = index();
};

TEST_F(AdoptionTest, LocateHashesWritesAndRecordsTheFolder) {
  folder_.put("game/Game.exe", "exe");
  folder_.put("game/data/a.bin", "a");
  folder_.put("game/data/b.bin", "b");
  // Left over from an earlier install: neither listed nor counted, both rewritten.
  folder_.put("game/.zrk-game.json", "old marker");
  folder_.put("game/.zrk-installed.json", "old state");
  // The earlier record has the same slug and platform but another path, version and a chosen
  // executable, so the final check can tell a replaced record from an added or merged one.
  ASSERT_TRUE(upsert_index_p(index(), "g", "elsewhere", "0.1", "pc").ok());
  ASSERT_TRUE(set_launch_exe_p(index(), "g", "pc", "Game.exe").ok());

  const std::string given = (folder_ / "game").string() + "/";  // kept exactly as given
  auto r = locate(given, "1.2.3");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (LocateResult{"1.2.3", 3}));
  EXPECT_EQ(locate_result_to_json(*r).dump(), R"({"version":"1.2.3","files":3})");
  // Progress arrives once per hashed file, counting from 1, and the total is already known at the
  // first call. The total of 3 also shows that the two leftover launcher files were left out of
  // the listing.
  EXPECT_EQ(progress_, (std::vector<std::pair<size_t, size_t>>{{1, 3}, {2, 3}, {3, 3}}));

  const std::optional<GameMarker> marker = read_marker(folder_ / "game");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->version, "1.2.3");
  ASSERT_EQ(marker->files.size(), 3u);
  // Each digest is recomputed from the file's bytes on disk, so a digest attached to the wrong
  // path would show up here.
  for (const FileEntry& e : marker->files) {
    EXPECT_EQ(e.sha256, sha256_hex(folder_.read("game/" + e.path))) << e.path;
  }
  EXPECT_EQ(read_state(folder_ / "game"), marker->files);
  // The upsert replaced the old record, dropping its chosen executable.
  EXPECT_EQ(read_index(index()),
            (std::vector<InstallRecord>{{"g", given, "1.2.3", "pc", std::nullopt}}));
}

// The missing version becomes "" through value_or and is stored that way in the result, the marker
// and the index alike.
TEST_F(AdoptionTest, LocateWithoutAVersionRecordsAnEmptyOne) {
  folder_.put("game/Game.exe", "exe");
  auto r = locate((folder_ / "game").string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->version, "");
  EXPECT_EQ(read_marker(folder_ / "game")->version, "");
  EXPECT_EQ(read_index(index()).at(0).version, "");
}

// A plain file gets the same answer as an absent path, since both fail the directory check. The
// "mac" folder passes that check but is adopted as "pc", and its file list offers no launch
// target.
TEST_F(AdoptionTest, LocateRefusesFoldersItCannotAdopt) {
  folder_.put("file.txt", "not a folder");
  folder_.put("mac/Game.app/Contents/MacOS/Game", "binary");
  const std::pair<std::string, std::string> cases[] = {
      {(folder_ / "absent").string(), "That folder does not exist."},
      {(folder_ / "file.txt").string(), "That folder does not exist."},
      {(folder_ / "mac").string(), "No game executable found in that folder."},
  };
  for (const auto& [folder, text] : cases) {
    auto r = locate(folder);
    ASSERT_FALSE(r.ok()) << folder;
    EXPECT_EQ(r.error(), text);
  }
  // All three refusals come before hashing and before the first write, so there is no progress, no
  // launcher file in the folder and no index.
  EXPECT_TRUE(progress_.empty());
  EXPECT_FALSE(fs::exists(folder_ / "mac" / kMarkerFile));
  EXPECT_FALSE(fs::exists(folder_ / "mac" / kStateFile));
  EXPECT_FALSE(fs::exists(index()));
}

// The index path is asked for last, so its error leaves a folder that already carries its marker.
// A later scan can still adopt such a folder.
TEST_F(AdoptionTest, LocateAnswersTheIndexPathErrorAfterWritingTheFolder) {
  folder_.put("game/Game.exe", "exe");
  index_result_ = Err("unknown path");
  auto r = locate((folder_ / "game").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unknown path");
  EXPECT_TRUE(read_marker(folder_ / "game"));
}

// Below root, a is at depth one, a/pc at depth two and b/x/deep at depth three, one level too far.
// The damaged marker in c counts as no marker, so that folder is passed over and does not end the
// scan.
TEST_F(AdoptionTest, ScanAdoptsMarkedFoldersAtDepthsOneAndTwo) {
  mark("root/a", "a", {{"Game.exe", 3, "abc", std::nullopt}});
  mark("root/a/pc", "a-pc");
  folder_.put("root/a/pc/Game.exe", "exe");
  mark("root/b/x/deep", "too-deep");
  folder_.put("root/c/.zrk-game.json", "{damaged");
  folder_.put("root/file.txt", "not a folder");
  ASSERT_TRUE(upsert_index_p(index(), "kept", "/somewhere", "1.0", "pc").ok());

  auto r = scan_installs(index(), folder_ / "root");
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> slugs;
  for (const InstallRecord& rec : *r) slugs.push_back(rec.slug);
  // The record made before the scan keeps its place at the front. A folder is adopted before its
  // own sub-folders are looked at, so "a" precedes "a-pc" whatever order the directory is read in.
  EXPECT_EQ(slugs, (std::vector<std::string>{"kept", "a", "a-pc"}));  // root/a first
  EXPECT_EQ(r->at(1).install_path, (folder_ / "root/a").string());
  EXPECT_EQ(r->at(1).version, "2.0");
  // A marker with files gives them to the state file; one without, a fresh scan.
  EXPECT_EQ(read_state(folder_ / "root/a").at(0).sha256, "abc");
  // The single entry shows that the marker file itself is not listed. Its digest is empty because
  // a scan lists files without hashing them.
  const std::vector<FileEntry> scanned = read_state(folder_ / "root/a/pc");
  ASSERT_EQ(scanned.size(), 1u);
  EXPECT_EQ(scanned[0].path, "Game.exe");
  EXPECT_EQ(scanned[0].sha256, "");

  // An absent root has no sub-folders, so nothing is adopted and the index is answered as the
  // first scan left it. That is a success, not an error.
  auto again = scan_installs(index(), folder_ / "absent");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *r);
}

// A PC build copied from a Windows drive carries no execute bits.
TEST_F(AdoptionTest, LocatedAndScannedPcBuildsGetTheirProgramsExecutable) {
  for (const std::string dir : {"located", "root/scanned"}) {
    folder_.put(dir + "/Game.exe", "MZ\x90");
    folder_.put(dir + "/Game.sh", "#!/bin/sh\nexec lib/py3-linux-x86_64/Game\n");
    folder_.put(dir + "/lib/py3-linux-x86_64/Game",
                "\x7f"
                "ELF\x02\x01");
    // All three files start at 0644, so an execute bit seen later can only come from the adoption.
    for (const char* f : {"Game.exe", "Game.sh", "lib/py3-linux-x86_64/Game"})
      fs::permissions(folder_ / dir / f, fs::perms(0644));
  }
  mark("root/scanned", "s");
  ASSERT_TRUE(locate((folder_ / "located").string()).ok());
  // The scan covers root only, so the folder "located" beside it gets its bits from locate alone.
  ASSERT_TRUE(scan_installs(index(), folder_ / "root").ok());
  for (const std::string dir : {"located", "root/scanned"}) {
    EXPECT_EQ(fs::status(folder_ / dir / "Game.sh").permissions(), fs::perms(0755)) << dir;
    EXPECT_EQ(fs::status(folder_ / dir / "lib/py3-linux-x86_64/Game").permissions(),
              fs::perms(0755))
        << dir;
    // Only the script and the ELF program gain execute bits; the Windows executable keeps 0644.
    EXPECT_EQ(fs::status(folder_ / dir / "Game.exe").permissions(), fs::perms(0644)) << dir;
  }
}

// A scan runs at every start: it walks a PC folder only when no record names
// it yet, so a folder already recorded there keeps the modes it has.
TEST_F(AdoptionTest, ScanRestoresProgramBitsOnlyInFoldersNotYetRecordedThere) {
  struct Case {
    std::string slug;
    std::string recorded_platform;  // "": no record before the scan
    std::string recorded_at;        // under the root, or absolute
    fs::perms program_after;
  };
  // The marker always says "pc", and a folder is left alone only when slug, platform and path all
  // match a record. "recorded" matches on all three and stays at 0644. "moved" differs in its path
  // and "other-platform" in its platform, so both are walked like "new" and end at 0755.
  const Case cases[] = {
      {"new", "", "", fs::perms(0755)},
      {"recorded", "pc", "recorded", fs::perms(0644)},
      {"moved", "pc", "/elsewhere/moved", fs::perms(0755)},
      {"other-platform", "mac", "other-platform", fs::perms(0755)},
  };
  const auto program = [&](const Case& c) {
    return "root/" + c.slug + "/lib/py3-linux-x86_64/Game";
  };
  for (const Case& c : cases) {
    folder_.put(program(c),
                "\x7f"
                "ELF\x02\x01");
    fs::permissions(folder_ / program(c), fs::perms(0644));  // cleared by hand, or never set
    mark("root/" + c.slug, c.slug);
    if (c.recorded_platform.empty()) continue;
    // Appending an absolute path replaces the left side, so "/elsewhere/moved" stays as written
    // while "recorded" lands under root.
    const fs::path at = folder_ / "root" / c.recorded_at;
    ASSERT_TRUE(upsert_index_p(index(), c.slug, at.string(), "1.0", c.recorded_platform).ok());
  }

  auto r = scan_installs(index(), folder_ / "root");
  ASSERT_TRUE(r.ok()) << r.error();
  for (const Case& c : cases) {
    EXPECT_EQ(fs::status(folder_ / program(c)).permissions(), c.program_after) << c.slug;
    // Walked or not, every folder is adopted at the path the scan found it.
    const std::optional<InstallRecord> rec = find_record(index(), c.slug, "pc");
    ASSERT_TRUE(rec) << c.slug;
    EXPECT_EQ(rec->install_path, (folder_ / "root" / c.slug).string()) << c.slug;
  }
}

// A folder recorded where the scan finds it keeps its state file, which may
// know more than its marker (files a verification found damaged); one found
// anywhere else gets the marker's list.
TEST_F(AdoptionTest, ScanKeepsTheStateFileOfAFolderRecordedThere) {
  const std::vector<FileEntry> release = {{"a.bin", 1, "aaa", std::nullopt},
                                          {"b.bin", 1, "bbb", std::nullopt}};
  std::vector<FileEntry> damaged = release;
  // An empty digest marks a file whose content is not known, as a verification leaves it. Only
  // b.bin differs between the two lists, so it alone tells which list survived the scan.
  damaged[1].sha256 = "";
  for (const char* slug : {"recorded", "moved"}) {
    mark(std::string("root/") + slug, slug, release);
    ASSERT_TRUE(write_state(folder_ / "root" / slug, damaged).ok());
  }
  ASSERT_TRUE(
      upsert_index_p(index(), "recorded", (folder_ / "root/recorded").string(), "2.0", "pc").ok());
  ASSERT_TRUE(upsert_index_p(index(), "moved", "/elsewhere/moved", "2.0", "pc").ok());
  ASSERT_TRUE(scan_installs(index(), folder_ / "root").ok());
  // For "recorded" the adoption returns before it writes the state file. "moved" has a record with
  // another path, so its state file is rewritten from the marker and the cleared digest is
  // replaced by "bbb".
  EXPECT_EQ(read_state(folder_ / "root/recorded"), damaged);
  EXPECT_EQ(read_state(folder_ / "root/moved"), release);
  EXPECT_EQ(find_record(index(), "moved", "pc")->install_path, (folder_ / "root/moved").string());
}

// A plain file named data keeps the index folder from being created. Updating the index is the
// first write of an adoption, and its error comes back through the scan unchanged.
TEST_F(AdoptionTest, ScanEndsAtTheFirstFailedAdoption) {
  mark("root/a", "a");
  folder_.put("data", "a file where the index folder should be");
  auto r = scan_installs(index(), folder_ / "root");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cannot create " + (folder_ / "data").string() + ": Not a directory");
}

}  // namespace
}  // namespace bm::library
