/*
 * Runs install_archive on releases published in the test server's store and reads the result back
 * from the install folder. A test publishes a ZIP, gets a manifest whose entry matches it in path,
 * size and hash, wraps that manifest in an InstallJob and calls the mode directly, without
 * install_game. Then it compares the extracted files, their permission bits, the progress reports,
 * the state file and the marker. The failure cases check how far the mode got before it stopped
 * and that no marker was written.
 */
#include "engine/install_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "devserver/archive_releases.h"
#include "engine/sync_testing.h"
#include "library/folder_files.h"
#include "library/hashing.h"
#include "platform/sha256.h"

namespace bm::engine {
namespace {

namespace fs = std::filesystem;
using devserver::TreeEntry;

class InstallArchive : public testing::JobFixture {
 public:
  // Publishes `tree`, zipped, as the archive release of "game" for `platform`.
  Manifest publish_archive(const std::vector<TreeEntry>& tree, const std::string& platform = "pc") {
    std::string error;
    auto bytes = devserver::zip_tree(tree, &error);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. A failed
    // zipping is reported and the helper goes on with an empty archive.
    EXPECT_TRUE(bytes) << error;
    return publish_bytes(bytes.value_or(""), platform);
  }

  // Takes the bytes unchecked, so a test can also publish something that is no ZIP. A non-empty
  // `path` replaces the archive's name before the manifest entry is filled in, so store and
  // manifest still agree.
  Manifest publish_bytes(std::string bytes, const std::string& platform = "pc",
                         const std::string& path = "") {
    devserver::Release r = devserver::archive_release("game", platform, "2.0", std::move(bytes));
    if (!path.empty()) r.files.front().path = path;
    // `f` refers into `r`, so the manifest has to copy its fields before the store takes `r`.
    const devserver::ReleaseFile& f = r.files.front();
    Manifest m{"game", "2.0", platform, "archive", {FileEntry{f.path, f.size, f.sha256, {}}}};
    store().put(std::move(r));
    return m;
  }

  // The platform given here is what programs_executable reads, whatever the manifest says. The job
  // refers to `m` without copying it, so the manifest must outlive the job.
  InstallJob job_for(const Manifest& m, const std::string& platform) {
    return InstallJob{m,        folder_.root(), "game",      platform, kToken, server_.api(""),
                      *client_, cancel_,        progress_fn_};
  }

  // The mask drops the file type and keeps the permission bits. A missing file answers 0xffffffff,
  // which no masked mode can equal, so a comparison with a real mode fails.
  uint32_t mode(const std::string& rel) {
    struct stat st;
    return stat((folder_ / rel).c_str(), &st) == 0 ? st.st_mode & 07777 : 0xffffffff;
  }
};

TEST_F(InstallArchive, DownloadsExtractsDeletesTheArchiveAndRecordsHashedFiles) {
  // Not part of the release: the install must leave it alone and still record it, because the
  // marker lists what lies in the folder, not just the ZIP's members.
  folder_.put("saves/slot1.sav", "kept");
  Manifest m = publish_archive({{"Game.exe", "#!/bin/sh\n", 0755},
                                {"game/script.rpy", "label start:\n"},
                                {"lib/libx.so.1", "lib"},
                                {"lib/libx.so", "libx.so.1", 0, true}});
  auto version = install_archive(job(m));
  ASSERT_TRUE(version.ok()) << version.error();
  EXPECT_EQ(*version, "2.0");

  const FileEntry& archive = m.files.front();
  EXPECT_FALSE(fs::exists(folder_ / archive.path));
  EXPECT_EQ(folder_.read("game/script.rpy"), "label start:\n");
  EXPECT_EQ(fs::read_symlink(folder_ / "lib/libx.so"), "libx.so.1");
  EXPECT_EQ(mode("Game.exe"), 0755u);

  ASSERT_FALSE(progress_.reports.empty());
  EXPECT_EQ(progress_.reports.front().label, kLabelDownloading);
  EXPECT_EQ(progress_.reports.front().done, 0u);
  const ProgressUpdate& last = progress_.reports.back();
  EXPECT_EQ(last.label, kLabelExtracting);
  // Extraction is measured in bytes of the archive, so its last report ends at the archive's size,
  // not at that of the unpacked files.
  EXPECT_EQ(last.done, archive.size);
  EXPECT_EQ(last.total, archive.size);

  auto marker = library::read_marker(folder_.root());
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->slug, "game");
  EXPECT_EQ(marker->version, "2.0");
  EXPECT_EQ(library::read_state(folder_.root()), marker->files);
  std::map<std::string, std::string> recorded;
  for (const FileEntry& f : marker->files) recorded[f.path] = f.sha256;
  EXPECT_EQ(recorded.size(), 5u);  // the four files (one through the link) and the save
  EXPECT_EQ(recorded["saves/slot1.sav"], sha256_hex("kept"));
  EXPECT_EQ(recorded["game/script.rpy"], sha256_hex("label start:\n"));
  EXPECT_EQ(recorded.count(archive.path), 0u);
}

// The archive is downloaded as data.zip and holds a member of that same name. Deleting the archive
// afterwards must not take the extracted member with it, and the recorded hash must be the
// member's.
TEST_F(InstallArchive, MemberNamedLikeTheArchiveStays) {
  std::string error;
  auto bytes = devserver::zip_tree({{"data.zip", "a member, not the archive"}}, &error);
  ASSERT_TRUE(bytes) << error;
  Manifest m = publish_bytes(*bytes, "pc", "data.zip");
  auto version = install_archive(job(m));
  ASSERT_TRUE(version.ok()) << version.error();
  EXPECT_EQ(folder_.read("data.zip"), "a member, not the archive");
  auto marker = library::read_marker(folder_.root());
  ASSERT_TRUE(marker);
  ASSERT_EQ(marker->files.size(), 1u);
  EXPECT_EQ(marker->files[0].sha256, sha256_hex("a member, not the archive"));
}

// An install killed while writing its state file or marker leaves their temporary files; the next
// install's listing must not take them for game files, which the writes then remove.
TEST_F(InstallArchive, TemporariesOfKilledRecordWritersAreNoGameFiles) {
  folder_.put("..zrk-installed.json.tmp-2147483000-0-1", "[{\"pa");
  folder_.put("..zrk-game.json.tmp-2147483000-1-2", "{\"slug\":");
  Manifest m = publish_archive({{"game/script.rpy", "label start:\n"}});
  auto version = install_archive(job(m));
  ASSERT_TRUE(version.ok()) << version.error();
  auto marker = library::read_marker(folder_.root());
  ASSERT_TRUE(marker);
  ASSERT_EQ(marker->files.size(), 1u);
  EXPECT_EQ(marker->files[0].path, "game/script.rpy");
  // The marker's own list must verify against the folder with an empty result. A temporary that
  // was listed and then removed would turn up here as a difference.
  EXPECT_EQ(library::verify_files(folder_.root(), marker->files), library::VerifyResult{});
  EXPECT_FALSE(fs::exists(folder_ / "..zrk-installed.json.tmp-2147483000-0-1"));
}

// Added execute bits follow the read bits: 0644 becomes 0755, while 0640 becomes 0750 and gives
// others nothing. On "mac" the place decides, so tool.sh stays 0640; on "pc" the two files that
// start with "#!" gain the bits and the stray one does not.
TEST_F(InstallArchive, MacInstallsGainExecuteBitsOnlyInContentsMacOS) {
  const std::vector<TreeEntry> tree = {{"Game.app/Contents/MacOS/Game", "#!/bin/sh\n", 0644},
                                       {"Game.app/Contents/Info.plist", "<plist/>", 0644},
                                       {"Game.app/MacOS/stray", "x", 0644},
                                       {"tool.sh", "#!/bin/sh\n", 0640}};
  for (const std::string platform : {"mac", "pc"}) {
    Manifest m = publish_archive(tree, platform);
    auto version = install_archive(job_for(m, platform));
    ASSERT_TRUE(version.ok()) << version.error();
    // A "pc" build's programs are made executable wherever they lie, as they are written.
    EXPECT_EQ(mode("Game.app/Contents/MacOS/Game"), 0755u) << platform;
    EXPECT_EQ(mode("Game.app/Contents/Info.plist"), 0644u) << platform;
    EXPECT_EQ(mode("Game.app/MacOS/stray"), 0644u) << platform;
    EXPECT_EQ(mode("tool.sh"), platform == "pc" ? 0750u : 0640u) << platform;
    // Removes the 0755 program of the "mac" pass, so that the "pc" pass cannot succeed on its
    // leftovers. tool.sh stays, which makes the second pass install over a 0640 copy.
    fs::remove_all(folder_ / "Game.app");
  }
}

TEST_F(InstallArchive, FailuresLeaveNoMarker) {
  Manifest empty{"game", "2.0", "pc", "archive", {}};
  Manifest unsafe = publish_bytes("x", "pc", "../escape.zip");
  struct Case {
    const char* what;
    Manifest manifest;
    std::string error;
  } cases[] = {
      {"no file", empty, "archive manifest has no file"},
      {"unsafe path", unsafe, "unsafe archive path ../escape.zip"},
  };
  for (const Case& c : cases) {
    auto version = install_archive(job(c.manifest));
    ASSERT_FALSE(version.ok()) << c.what;
    EXPECT_EQ(version.error(), c.error) << c.what;
  }
  EXPECT_EQ(requests_to("/sign").size(), 1u);  // the unsafe path was signed, never fetched
  // "../escape.zip" joined to the install folder without a check would land right beside it.
  EXPECT_FALSE(fs::exists(folder_.root().parent_path() / "escape.zip"));

  // A damaged archive: the reader's message, the archive kept, nothing recorded.
  Manifest damaged = publish_bytes("PK\x03\x04 not really a ZIP archive");
  // The manifest's size and hash match these bytes, so the download succeeds and the extraction is
  // what fails.
  auto version = install_archive(job(damaged));
  ASSERT_FALSE(version.ok());
  EXPECT_NE(version.error().find("not a ZIP archive"), std::string::npos) << version.error();
  EXPECT_TRUE(fs::exists(folder_ / damaged.files.front().path));
  EXPECT_FALSE(fs::exists(folder_ / library::kMarkerFile));
  EXPECT_FALSE(fs::exists(folder_ / library::kStateFile));
}

}  // namespace
}  // namespace bm::engine
