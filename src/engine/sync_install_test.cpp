/*
 * Installs small releases from a local development server into a test folder, then compares the
 * folder, the state file, the marker, the logged requests and the progress reports with what the
 * scenario calls for. A typical test publishes a manifest, puts the folder into a starting
 * condition, installs, and looks at what was fetched and what is left. Download knobs belong to a
 * path and the request log keeps growing, so a second install often needs the knobs reset or the
 * log cleared first. A gate shared with the server keeps downloads pending where an install has to
 * be cancelled or killed midway.
 */
#include "engine/sync_install.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "devserver/fileset_releases.h"
#include "engine/sync_testing.h"
#include "library/folder_files.h"
#include "library/hashing.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/sha256.h"

// POSIX leaves this declaration to the program. It has to stand outside the namespaces below,
// where it would name a different variable.
extern char** environ;

namespace bm::engine {
namespace {

using devserver::file_from_content;
using testing::JobFixture;
using testing::random_bytes;
using testing::refusing;
using testing::scattered_edits;
using testing::StateWrites;
using testing::zstd_cli_patch;

// One release of a sequence: (path, content) pairs, and the paths whose new
// content is offered as a patch from the previous release's.
struct Step {
  std::vector<std::pair<std::string, std::string>> files;
  // Each path here must also be in the step before, since the patch is made from that step's
  // content; the first step of a sequence can therefore have none.
  std::vector<std::string> patched = {};
};

class SyncInstallTest : public JobFixture {
 public:
  // Starts from a manifest already in hand, so the manifest request that install_game makes does
  // not appear in the log.
  Result<std::string> install(const Manifest& m) { return install_sync(job(m)); }

  // Publishes and installs each release in turn; each must install and verify.
  void install_steps(const std::vector<Step>& steps) {
    // The contents of the release installed last, by path. They serve as the patch sources of the
    // next step, and at() throws for a path that release did not have.
    std::map<std::string, std::string> before;
    int version = 0;
    for (const Step& step : steps) {
      SCOPED_TRACE("release " + std::to_string(++version));
      std::vector<devserver::ReleaseFile> files;
      std::map<std::string, std::string> blobs;
      for (const auto& [path, content] : step.files) {
        devserver::ReleaseFile f = file_from_content(path, content);
        if (std::count(step.patched.begin(), step.patched.end(), path)) {
          std::string key = "patches/" + path + ".zst";
          // The digest names the content the patch applies to, and the key is both the blob's name
          // on the server and the name downloaded() reports for it.
          f.deltas = {{sha256_hex(before.at(path)), key, 0}};
          blobs[key] = zstd_cli_patch(before.at(path), content);
        }
        files.push_back(std::move(f));
      }
      Manifest m = publish(std::move(files), std::to_string(version), blobs);
      Result<std::string> v = install(m);
      // A failed ASSERT leaves this helper but not the test that called it; the trace above tells
      // which release it was.
      ASSERT_TRUE(v.ok()) << v.error();
      expect_verified(m);
      before = {step.files.begin(), step.files.end()};
    }
  }

  // The file names fetched from signed addresses, in request order.
  std::vector<std::string> downloaded() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) {
      // Cuts the game and platform segments off as well: what follows the prefix in
      // "game/pc/patches/a.zst" becomes "patches/a.zst". The search starts at offset 7 so that the
      // prefix's own slashes are not taken for the ones after the game and the platform.
      if (r.path.rfind(devserver::kFilesPrefix, 0) == 0)
        out.push_back(r.path.substr(r.path.find('/', r.path.find('/', 7) + 1) + 1));
    }
    return out;
  }

  // Every file of `m` is present with its content.
  void expect_verified(const Manifest& m) {
    // Looks at the listed files alone, so a leftover file that the release does not have goes
    // unnoticed here; tests about removals check for it themselves.
    library::VerifyResult v = library::verify_files(folder_.root(), m.files);
    EXPECT_EQ(v.missing, 0u);
    EXPECT_EQ(v.mismatched, 0u);
  }

  // Holds the downloads of `entries` after their first piece until `held_`
  // opens, so that they are still running later.
  void slow_down(const std::vector<FileEntry>& entries) {
    devserver::DownloadKnob slow;
    // A held file must be longer than this piece of 1024 bytes, or it would be complete before the
    // gate matters.
    slow.chunk = 1024;
    slow.hold = held_;
    for (const FileEntry& e : entries) store().set_knob(e.path, slow);
  }
  // Lets go of downloads still waiting at the gate when a test ends, also when it ended early on a
  // failed assertion.
  void TearDown() override { held_->open(); }

  // Shared with the knobs handed to the server's store, which may hold on to it for as long as a
  // download waits.
  std::shared_ptr<devserver::Gate> held_ = std::make_shared<devserver::Gate>();
};

// The state file written beforehand vouches for both files, so nothing is hashed, signed or
// downloaded. The one report has no label and is complete at once: "alpha" and "gamma" make 5 + 5
// = 10 bytes. The marker was not there before, so finding it afterwards shows that even a run with
// nothing to fetch writes it.
TEST_F(SyncInstallTest, UpToDateFolderMakesNoRequestButTheManifest) {
  Manifest m =
      publish({file_from_content("a.txt", "alpha"), file_from_content("b/c.txt", "gamma")});
  folder_.put("a.txt", "alpha");
  folder_.put("b/c.txt", "gamma");
  ASSERT_TRUE(library::write_state(folder_.root(), m.files).ok());
  InstallRequest request{server_.api(""), kToken, "game", "pc", folder_.root().string()};
  Result<std::string> v = install_game(request, cancel_, progress_fn_);
  ASSERT_TRUE(v.ok()) << v.error();
  auto logged = server_.requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].path, std::string(devserver::kApiPrefix) + "/manifest");
  ASSERT_EQ(progress_.reports.size(), 1u);
  EXPECT_EQ(progress_.reports[0].label, "");
  EXPECT_EQ(progress_.reports[0].done, 10u);
  EXPECT_EQ(progress_.reports[0].total, 10u);
  EXPECT_EQ(library::read_marker(folder_.root())->files, m.files);
}

// One file more than FETCH_BATCH makes the smallest release that needs a second batch. Refusing
// the bundle with a 500 sends this first install down the per-file road, where batches exist.
TEST_F(SyncInstallTest, SignsInBatchesOf48AndCheckpointsEachBatch) {
  Manifest m = publish(numbered_files(49, 100, 1));
  devserver::set_bundle_knob(server_, refusing(500));
  StateWrites writes(folder_.root());
  Result<std::string> v = install(m);
  ASSERT_TRUE(v.ok()) << v.error();
  // Two sign requests, of 48 paths and of one (the second may go out while
  // the first batch downloads); the second batch's file only after the 48.
  std::vector<size_t> per_sign;
  for (const auto& r : server_.requests()) {
    if (r.path.size() >= 5 && r.path.compare(r.path.size() - 5, 5, "/sign") == 0) {
      Result<json::Value> body = json::parse(r.body);
      ASSERT_TRUE(body.ok()) << r.body;
      per_sign.push_back(body->find("paths")->as_array().size());
    }
  }
  EXPECT_EQ(per_sign, (std::vector<size_t>{48, 1}));
  std::vector<std::string> files = downloaded();
  ASSERT_EQ(files.size(), 49u);
  // File names count from zero, so the 49th file is f048.bin. Within a batch the order of requests
  // is open, but the second batch must not start downloading before the first one's requests are
  // out.
  EXPECT_EQ(files.back(), "f048.bin");
  EXPECT_EQ(writes.count(), 3) << "two checkpoints and the final state file";
  EXPECT_EQ(progress_.reports.size(), 1u + 1u + 49u) << "the bundle's, the road's, one per file";
  EXPECT_EQ(progress_.reports[1].done, 0u);
  // 49 files of 100 bytes each.
  EXPECT_EQ(progress_.reports.back().done, 4900u);
  expect_verified(m);
}

// Both faults concern one file of a batch whose other files are in order, and still none of them
// is fetched: a batch is checked as a whole before its first download. The error names the
// offending path.
TEST_F(SyncInstallTest, BatchFailsBeforeItsDownloadsStart) {
  struct Case {
    const char* name;
    std::vector<devserver::ReleaseFile> files;
    std::string omitted;
    std::string error;
  } cases[] = {
      {"sign answer without a path", numbered_files(3, 10, 2), "f001.bin", "no url for f001.bin"},
      {"unsafe path",
       {file_from_content("a.bin", "a"), file_from_content("../evil", "e")},
       "",
       "unsafe path ../evil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m = publish(c.files);
    if (!c.omitted.empty()) store().omit_from_sign(c.omitted);
    devserver::set_bundle_knob(server_, refusing(500));
    Result<std::string> v = install(m);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), c.error);
    EXPECT_TRUE(downloaded().empty());
  }
}

// With 60 files, batch 1 is files 0 to 47 and batch 2 is files 48 to 59. Batch 2 is held after 1
// KiB of each 8 KiB file, so none of it can finish before the cancel. The gate stays shut until
// TearDown, so the install has to give up on downloads that are receiving nothing.
TEST_F(SyncInstallTest, CancelInTheSecondBatchKeepsTheFirstBatchsCheckpoint) {
  Manifest m = publish(numbered_files(60, 8192, 3));
  slow_down({m.files.begin() + 48, m.files.end()});
  devserver::set_bundle_knob(server_, refusing(500));
  std::thread canceller([this] {
    // Batch 2 is held, so it is still running whenever its first request shows.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // A 49th download request proves that batch 2 has begun. At the deadline the flag is set all
    // the same, so that a stuck install ends and the join below returns.
    while (downloaded().size() <= 48 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel_ = true;
  });
  Result<std::string> v = install(m);
  canceller.join();
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "cancelled");
  // Exactly batch 1 is recorded. The marker stays away because it stands for a finished install,
  // which is how an interrupted folder can be told from a complete one.
  EXPECT_EQ(library::read_state(folder_.root()),
            std::vector<FileEntry>(m.files.begin(), m.files.begin() + 48));
  EXPECT_FALSE(library::read_marker(folder_.root()));
}

// One file for each way an update can treat it: keep.txt is unchanged, game.pak has a patch from
// the installed content, changed.bin has none and is fetched whole, added.txt is new, and
// dropped.txt is no longer listed.
TEST_F(SyncInstallTest, UpdatePatchesDownloadsAndRemovesAsPlanned) {
  const std::string game_v1 = random_bytes(300'000, 10);
  const std::string game_v2 = scattered_edits(game_v1, 30, 11);
  Manifest v1 =
      publish({file_from_content("keep.txt", "same"), file_from_content("data/game.pak", game_v1),
               file_from_content("changed.bin", "old"), file_from_content("dropped.txt", "bye")},
              "1.0");
  ASSERT_TRUE(install(v1).ok());

  devserver::ReleaseFile patched = file_from_content("data/game.pak", game_v2);
  patched.deltas = {{sha256_hex(game_v1), "patches/game-1.0.zst", 0}};
  Manifest v2 =
      publish({file_from_content("keep.txt", "same"), patched,
               file_from_content("changed.bin", "new"), file_from_content("added.txt", "hello")},
              "2.0", {{"patches/game-1.0.zst", zstd_cli_patch(game_v1, game_v2)}});
  // The log and the reports still hold the first install, whose bundle request would spoil the
  // check below.
  server_.clear_requests();
  progress_.reports.clear();
  Result<std::string> v = install(v2);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v, "2.0");
  std::vector<std::string> fetched = downloaded();
  ASSERT_EQ(fetched.size(), 3u);
  EXPECT_EQ(fetched[0], "patches/game-1.0.zst") << "patches come before the downloads";
  // The two whole files are downloaded side by side and may be requested in either order; the
  // patch in front is left out of the sort.
  std::sort(fetched.begin() + 1, fetched.end());
  EXPECT_EQ(fetched,
            (std::vector<std::string>{"patches/game-1.0.zst", "added.txt", "changed.bin"}));
  EXPECT_TRUE(requests_to("/bundle").empty());
  EXPECT_FALSE(std::filesystem::exists(folder_ / "dropped.txt"));
  // Compared inside EXPECT_TRUE so that a mismatch does not print 300,000 random bytes.
  EXPECT_TRUE(folder_.read("data/game.pak") == game_v2);
  expect_verified(v2);
  EXPECT_EQ(library::read_marker(folder_.root())->version, "2.0");
  // Present from the start: keep.txt (4 bytes); then the patch, then the downloads.
  ASSERT_EQ(progress_.reports.size(), 4u);
  EXPECT_EQ(progress_.reports[0].done, 4u);
  // 4 + 300,000: a patched file counts with its full size, not with the size of the patch. The
  // next report goes unchecked, since it is 300,007 or 300,009 depending on whether changed.bin (3
  // bytes) or added.txt (5 bytes) finishes first. Both together give 300,012.
  EXPECT_EQ(progress_.reports[1].done, 300'004u);
  EXPECT_EQ(progress_.reports[3].done, 300'012u);
  EXPECT_EQ(progress_.reports[3].total, 300'012u);
}

// A patch is a shortcut, so its failure must not fail the install. Three answers are tried: a blob
// that is no patch, a body without announced length that goes on and on, and one announced at
// 10^12 bytes. The last two can only pass if the installer stops reading long before the end. Each
// time the log must show one attempt at the patch and then the whole file.
TEST_F(SyncInstallTest, FailedPatchFallsBackToTheWholeFile) {
  const std::string old_content = random_bytes(50'000, 12);
  devserver::Scripted endless;  // a patch answer that never ends
  endless.body = "x";
  endless.content_type = "application/octet-stream";
  endless.stream_bytes = 1'000'000'000'000;
  endless.chunked = true;
  devserver::Scripted huge = endless;  // announced at 10^12 bytes
  huge.chunked = false;
  for (const auto& patch_answer :
       {std::optional<devserver::Scripted>(), std::optional(endless), std::optional(huge)}) {
    SCOPED_TRACE(patch_answer ? (patch_answer->chunked ? "endless" : "10^12") : "corrupt");
    // Each answer needs a folder that holds the old content again, because the round before left
    // the new one.
    std::filesystem::remove_all(folder_.root());
    std::filesystem::create_directories(folder_.root());
    Manifest v1 = publish({file_from_content("a.bin", old_content)});
    ASSERT_TRUE(install(v1).ok());
    devserver::ReleaseFile f = file_from_content("a.bin", scattered_edits(old_content, 5, 13));
    f.deltas = {{sha256_hex(old_content), "patches/a.zst", 0}};
    Manifest v2 = publish({f}, "2.0", {{"patches/a.zst", "corrupt"}});
    if (patch_answer)
      server_.script(std::string(devserver::kFilesPrefix) + "game/pc/patches/a.zst", *patch_answer);
    server_.clear_requests();
    ASSERT_TRUE(install(v2).ok());
    EXPECT_EQ(downloaded(), (std::vector<std::string>{"patches/a.zst", "a.bin"}));
    expect_verified(v2);
  }
}

// Files without a state file do not count as a first install: the folder is hashed, a.txt is
// recognised by its content and b.txt alone is downloaded, without asking for the bundle. The
// hashing also puts stray.txt on record, and being absent from the release it is deleted.
TEST_F(SyncInstallTest, UnrecordedFolderIsHashedAndTakesThePerFileRoad) {
  Manifest m = publish({file_from_content("a.txt", "alpha"), file_from_content("b.txt", "beta")});
  folder_.put("a.txt", "alpha");
  folder_.put("stray.txt", "not in the release");
  ASSERT_TRUE(install(m).ok());
  ASSERT_FALSE(progress_.reports.empty());
  EXPECT_EQ(progress_.reports[0].label, "Checking existing files…");
  // No total is given while the existing files are being hashed, so the report carries 0.
  EXPECT_EQ(progress_.reports[0].total, 0u);
  EXPECT_TRUE(requests_to("/bundle").empty());
  EXPECT_EQ(downloaded(), std::vector<std::string>{"b.txt"});
  EXPECT_FALSE(std::filesystem::exists(folder_ / "stray.txt"));
}

TEST_F(SyncInstallTest, UnrecordedFolderResumesThePartialFilesItFinds) {
  // A first install killed before its first checkpoint leaves no state file, only
  // finished files and ".part" files; the scan lists those, and they are resumed from.
  const std::string big = random_bytes(200'000, 21);
  Manifest m = publish({file_from_content("a.txt", "alpha"), file_from_content("big.bin", big)});
  folder_.put("a.txt", "alpha");
  folder_.put("big.bin.part", big.substr(0, 50'000));
  devserver::set_bundle_knob(server_, refusing(500));
  ASSERT_TRUE(install(m).ok());
  expect_verified(m);
  auto files = requests_to("/big.bin");
  ASSERT_EQ(files.size(), 1u);
  // The first 50,000 of 200,000 bytes are on disk, so the request asks for the rest from offset
  // 50,000. The content check above shows that the two pieces were joined at the right place.
  EXPECT_EQ(files[0].headers["range"], "bytes=50000-");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "big.bin.part"));
}

// The state file lists two names that the release does not, and deleting either blindly would do
// harm. "dir\b.txt" is another spelling of dir/b.txt, which the release keeps. "link/x.txt" is
// reached through a link and lies outside the game's folder.
TEST_F(SyncInstallTest, RemovalsSpareAliasesOfKeptFilesAndLinks) {
  testing::TestFolder outside;
  outside.put("x.txt", "not ours");
  std::filesystem::create_directory_symlink(outside.root(), folder_ / "link");
  folder_.put("dir/b.txt", "bee");
  ASSERT_TRUE(library::write_state(folder_.root(), {{"dir\\b.txt", 3, sha256_hex("bee"), {}},
                                                    {"link/x.txt", 8, sha256_hex("not ours"), {}}})
                  .ok());
  Manifest m = publish({file_from_content("dir/b.txt", "bee")});
  ASSERT_TRUE(install(m).ok());
  EXPECT_EQ(folder_.read("dir/b.txt"), "bee");
  EXPECT_EQ(outside.read("x.txt"), "not ours");
  EXPECT_TRUE(downloaded().empty()) << "the file is recognised by its digest";
}

// The installed release has game/Images.rpa and the next one game/images.rpa. Taking the two for
// one file because they share their data would leave the old name behind. Deleting one hard link
// does not touch the other, so images.rpa keeps its content. The test needs a drive that
// distinguishes case, or the link could not be created.
TEST_F(SyncInstallTest, DroppedNameLinkedToAKeptFileIsStillDeleted) {
  // On a drive that tells names apart, two names its folder lists are two
  // files, even when one is a hard link to the other.
  ASSERT_TRUE(install(publish({file_from_content("game/Images.rpa", "art")})).ok());
  std::filesystem::create_hard_link(folder_ / "game/Images.rpa", folder_ / "game/images.rpa");
  Manifest m = publish({file_from_content("game/images.rpa", "art")}, "2.0");
  server_.clear_requests();
  ASSERT_TRUE(install(m).ok());
  EXPECT_TRUE(downloaded().empty()) << "the linked file is recognised by its digest";
  EXPECT_FALSE(std::filesystem::exists(folder_ / "game/Images.rpa"));
  expect_verified(m);
}

// An empty file list is a valid release. The state file is then an empty array and the marker
// exists with no files, so the folder still counts as recorded.
TEST_F(SyncInstallTest, ReleaseWithoutFilesEmptiesTheFolder) {
  folder_.put("a.txt", "alpha");
  ASSERT_TRUE(library::write_state(folder_.root(), {{"a.txt", 5, sha256_hex("alpha"), {}}}).ok());
  ASSERT_TRUE(install(publish({})).ok());
  EXPECT_FALSE(std::filesystem::exists(folder_ / "a.txt"));
  EXPECT_EQ(folder_.read(library::kStateFile), "[]");
  EXPECT_TRUE(library::read_marker(folder_.root())->files.empty());
}

// A repair (the state file forgets the digests of files a verification found
// damaged) clears what stands in its way inside the game's folder, and stops
// before fetching anything where the member's own files do.
TEST_F(SyncInstallTest, RepairClearsTheWayOrSaysWhatStandsInIt) {
  namespace fs = std::filesystem;
  const std::vector<std::pair<std::string, std::string>> release = {
      {"data/a.bin", "the file a"}, {"lib/x/Game", "the game"}, {"lib/x/more.txt", "more"}};
  struct Case {
    const char* what;
    std::function<void(const testing::TestFolder& game, const testing::TestFolder& outside)> make;
    // Paths whose digests are dropped from the state file, which is what makes the next install
    // treat them as damaged.
    std::vector<std::string> forgotten;
    std::string error;  // after the game folder's path; empty: the repair succeeds
  } cases[] = {
      {"an empty folder where a file belongs",
       [](auto& game, auto&) {
         fs::remove(game / "data/a.bin");
         fs::create_directories(game / "data/a.bin/empty/emptier");
       },
       {"data/a.bin"},
       ""},
      {"a link to a folder outside where a folder belongs",
       [](auto& game, auto& outside) {
         // The whole folder moves outside, so lib/x/more.txt, which is not among the forgotten
         // files, is now also reached through the link. Once the link is replaced by a real folder
         // both files have to be put back, while the moved ones stay as they are.
         fs::rename(game / "lib/x", outside / "x");
         outside.put("x/Game", "damaged");
         fs::create_directory_symlink(outside / "x", game / "lib/x");
       },
       {"lib/x/Game"},
       ""},
      {"a link to nothing where a folder belongs",
       [](auto& game, auto& outside) {
         // A check that follows the link finds nothing at lib/x, yet the name is taken and no
         // folder can be created there.
         fs::remove_all(game / "lib/x");
         fs::create_directory_symlink(outside / "gone", game / "lib/x");
       },
       {"lib/x/Game", "lib/x/more.txt"},
       ""},
      {"a link to a file outside where a file belongs",
       [](auto& game, auto& outside) {
         fs::remove(game / "data/a.bin");
         // The repair has to take away the link itself. Writing through it would overwrite the
         // member's f.txt, which the listing of the outside folder would show.
         fs::create_symlink(outside.put("f.txt", "the member's"), game / "data/a.bin");
       },
       {"data/a.bin"},
       ""},
      {"the member's folder where a file belongs",
       [](auto& game, auto&) {
         fs::remove(game / "data/a.bin");
         game.put("data/a.bin/mine.txt", "the member's");
       },
       {"data/a.bin"},
       "/data/a.bin is a folder holding other files: move it away and press Verify again"},
      {"the member's file where a folder belongs",
       [](auto& game, auto&) {
         fs::remove_all(game / "lib/x");
         game.put("lib/x", "the member's");
       },
       {"lib/x/Game", "lib/x/more.txt"},
       "/lib/x is a file where the game needs a folder: move it away and press Verify again"},
  };
  std::vector<devserver::ReleaseFile> files;
  for (const auto& [path, content] : release) files.push_back(file_from_content(path, content));
  const Manifest m = publish(files);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_.root());
    fs::create_directory(folder_.root());
    ASSERT_TRUE(install(m).ok());
    testing::TestFolder outside;
    c.make(folder_, outside);
    ASSERT_TRUE(library::forget_digests(folder_.root(), c.forgotten).ok());
    const std::map<fs::path, std::string> outside_before = library::tree_listing(outside.root());
    // Listed after forget_digests, which changes the state file itself, so a difference can come
    // from the repair alone.
    const std::map<fs::path, std::string> before = library::tree_listing(folder_.root());
    server_.clear_requests();

    Result<std::string> repaired = install(m);
    if (c.error.empty()) {
      ASSERT_TRUE(repaired.ok()) << repaired.error();
      expect_verified(m);
      // Right content is not enough, as a link to an equal file would have it too; the release's
      // files must be real ones inside the folder.
      for (const auto& [path, content] : release) EXPECT_FALSE(fs::is_symlink(folder_ / path));
      EXPECT_FALSE(fs::is_symlink(folder_ / "lib/x"));
    } else {
      ASSERT_FALSE(repaired.ok());
      EXPECT_EQ(repaired.error(), folder_.root().string() + c.error);
      EXPECT_TRUE(downloaded().empty());
      // A refused repair leaves the folder as it was, including the member's files and the game's
      // other files.
      EXPECT_EQ(library::tree_listing(folder_.root()), before) << "something was written";
    }
    // Holds for successful and refused repairs alike: nothing beyond the game's folder may change.
    EXPECT_EQ(library::tree_listing(outside.root()), outside_before);
  }
}

// A 12 MiB file at about 1 MiB/s: the bar hears of the bytes on disk at least
// once a second, and a run stopped and started again starts from them.
TEST_F(SyncInstallTest, ProgressFollowsTheBytesOnDiskAndAResumeStartsFromThem) {
  namespace fs = std::filesystem;
  using Clock = std::chrono::steady_clock;
  constexpr uint64_t kMiB = 1024 * 1024;
  // With a.txt on record this is an update and not a first install, so big.bin is downloaded by
  // itself, into big.bin.part, and the first report starts from 5 bytes.
  folder_.put("a.txt", "alpha");
  ASSERT_TRUE(library::write_state(folder_.root(), {{"a.txt", 5, sha256_hex("alpha"), {}}}).ok());
  const Manifest m = publish({file_from_content("a.txt", "alpha"),
                              file_from_content("big.bin", random_bytes(12 * kMiB, 40))});
  // 64 KiB every 62 ms is about 1 MiB/s: 192 pieces take close to 12 seconds, and the first 4 MiB,
  // 64 pieces, about 4 seconds.
  store().set_knob("big.bin", devserver::DownloadKnob{.chunk = 64 * 1024, .chunk_delay_ms = 62});
  // Each report, when it came, and the bytes on disk then.
  struct Heard {
    Clock::time_point at;
    uint64_t done, on_disk;
  };
  std::vector<Heard> heard;
  auto on_disk = [&] {
    std::error_code ec;
    uint64_t part = fs::file_size(folder_ / "big.bin.part", ec);
    // file_size answers the largest possible number on failure, so its result counts only without
    // an error. The 5 bytes are a.txt; big.bin counts through its partial file until it stands
    // under its own name.
    return 5 + (ec ? 0 : part) + (fs::exists(folder_ / "big.bin") ? 12 * kMiB : 0);
  };
  uint64_t stop_at = 4 * kMiB;
  progress_fn_ = [&](const ProgressUpdate& u) {
    heard.push_back({Clock::now(), u.done, on_disk()});
    // Cancels from within a report. stop_at is captured by reference, so raising it later lets the
    // second run go through to the end.
    if (u.done >= stop_at) cancel_ = true;
  };
  auto expect_following_the_disk = [&] {
    for (size_t i = 1; i < heard.size(); ++i) {
      SCOPED_TRACE("report " + std::to_string(i) + " of " + std::to_string(heard.size()));
      EXPECT_LE(heard[i].at - heard[i - 1].at, std::chrono::seconds(1));
      EXPECT_GE(heard[i].done, heard[i - 1].done);
      // The bar may not run ahead of the disk. Should it do so, the unsigned difference in the
      // next check wraps to a huge number and fails as well.
      EXPECT_LE(heard[i].done, heard[i].on_disk);
      EXPECT_LE(heard[i].on_disk - heard[i].done, kMiB) << "the bar lags the disk";
    }
  };

  Result<std::string> paused = install(m);
  ASSERT_FALSE(paused.ok());
  EXPECT_EQ(paused.error(), "cancelled");
  expect_following_the_disk();
  const uint64_t kept = on_disk();
  // Bytes written between the last report and the stop are kept too, so the disk may hold more
  // than was reported.
  EXPECT_GE(kept, heard.back().done);
  // Reports at most a second apart over about 4 seconds of download make at least five, counting
  // the one at the start.
  EXPECT_GE(heard.size(), 5u);

  heard.clear();
  cancel_ = false;
  stop_at = UINT64_MAX;
  ASSERT_TRUE(install(m).ok());
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front().done, kept) << "the resumed run's first report is not what is on disk";
  expect_following_the_disk();
  EXPECT_EQ(heard.back().done, 5 + 12 * kMiB);
  expect_verified(m);
}

// Old files have to go before new ones are written: "lib" must vanish before the folder lib can be
// made, and the folder data must be emptied and removed before the file data can exist. The third
// release turns both around, and needs old.txt fetched again although the first release already
// had it.
TEST_F(SyncInstallTest, FileBecomesFolderAndFolderBecomesFile) {
  install_steps({{{{"lib", "a library file"}, {"data/sub/old.txt", "old"}, {"data/keep.txt", "k"}}},
                 {{{"lib/x.so", "now in a folder"}, {"data", "now a file"}}},
                 {{{"lib", "a file again"}, {"data/sub/old.txt", "old"}}}});
  EXPECT_EQ(folder_.read("lib"), "a file again");
}

// A download of X keeps its partial content in X.part, and a release may have a file of exactly
// that name. In the first case X.part is 17 bytes and the new X is 32: resuming from it would join
// a foreign beginning to the last 15 bytes. In the second X is shorter than X.part. The others do
// the same for files listed in an unlucky order, for a patch's output, and for an X.part that the
// new release drops.
TEST_F(SyncInstallTest, FilesNamedLikeAnotherFilesTemporaryFilesInstallAndVerify) {
  const std::string old_content = random_bytes(20'000, 30);
  const std::string new_content = scattered_edits(old_content, 4, 31);
  struct Case {
    const char* what;
    bool bundle;
    std::vector<Step> steps;
    bool slow_x = false;  // X's download crawls, so that others would run beside it
  } cases[] = {
      {"update of X that resumes past X.part's length",
       true,
       {{{{"X", "one"}, {"X.part", "a file of its own"}}},
        {{{"X", "two, longer than the file X.part"}, {"X.part", "a file of its own"}}}}},
      {"update of X shorter than X.part",
       true,
       {{{{"X", "one"}, {"X.part", "a file of its own"}}},
        {{{"X", "two"}, {"X.part", "a file of its own"}}}}},
      {"first install file by file, X.part listed first",
       false,
       {{{{"X.part", "a file of its own"}, {"X", "the file X"}, {"X.part.part", "a third"}}},
        {{{"X.part", "a file of its own"}, {"X", "X changed"}, {"X.part.part", "a third"}}}},
       true},
      {"patch beside a file named like its output",
       true,
       {{{{"X", old_content}, {"X.delta.part", "a file of its own"}, {"X.delta", "another"}}},
        {{{"X", new_content}, {"X.delta.part", "a file of its own"}, {"X.delta", "another"}},
         {"X"}}}},
      {"X.part dropped while X changes",
       true,
       {{{{"X", "one"}, {"X.part", "a file of its own"}}},
        {{{"X", "two, longer than the file X.part"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder_.root());
    std::filesystem::create_directory(folder_.root());
    devserver::set_bundle_knob(server_, c.bundle ? devserver::BundleKnob{} : refusing(500));
    // Set anew for each case, since the knob stays with the path X and would otherwise slow down
    // the cases that follow.
    store().set_knob("X", c.slow_x ? devserver::DownloadKnob{.chunk = 2, .chunk_delay_ms = 40}
                                   : devserver::DownloadKnob{});
    install_steps(c.steps);
  }
}

TEST_F(SyncInstallTest, UpdateAfterAKilledPatchRemovesItsOutputButNotAFileOfThatName) {
  const std::string old_content = random_bytes(20'000, 32);
  const std::string new_content = scattered_edits(old_content, 4, 33);
  install_steps({{{{"X", old_content}, {"Y", "y one"}, {"Y.delta.part", "a file of its own"}}}});
  devserver::ReleaseFile x = file_from_content("X", new_content);
  x.deltas = {{sha256_hex(old_content), "patches/X.zst", 0}};
  Manifest v2 = publish(
      {x, file_from_content("Y", "y two"), file_from_content("Y.delta.part", "a file of its own")},
      "2", {{"patches/X.zst", zstd_cli_patch(old_content, new_content)}});
  // As an update killed while patching X leaves the folder: X's output cut
  // short, and a checkpoint holding only what already has the new content.
  folder_.put("X.delta.part", new_content.substr(0, 5'000));
  // files[2] is Y.delta.part, the one file that is the same in both releases. X and Y are left
  // unrecorded.
  ASSERT_TRUE(library::write_state(folder_.root(), {v2.files[2]}).ok());
  Result<std::string> v = install(v2);
  ASSERT_TRUE(v.ok()) << v.error();
  expect_verified(v2);
  // The two names look alike, and the release's list decides: X.delta.part is in no release and is
  // a leftover, while Y.delta.part is listed and must survive, even though Y itself changes in
  // this update.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "X.delta.part"));
  EXPECT_EQ(folder_.read("Y.delta.part"), "a file of its own");
}

// The demo games' file sets of the local service, updated by a version bump.
class DemoFilesetTest : public SyncInstallTest {
 public:
  // The base routes stay in place and the demo games' releases are added to them.
  void add_routes() override {
    SyncInstallTest::add_routes();
    devserver::add_fileset_releases(server_);
  }
};

TEST_F(DemoFilesetTest, BumpedVersionUpdatesByPatchDownloadAndRemoval) {
  constexpr char kSlug[] = "lantern-keep";
  InstallRequest request{server_.api(""), kToken, kSlug, "pc", folder_.root().string()};
  Result<std::string> first = install_game(request, cancel_, progress_fn_);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, "0.9.3");
  EXPECT_EQ(requests_to("/bundle").size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "game/notes-0.9.3.txt"));
  // A file set carries no modes: the build's Linux programs are made executable, nothing else.
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(folder_ / "lib/py3-linux-x86_64/LanternKeep").permissions(),
            perms(0755));
  EXPECT_EQ(std::filesystem::status(folder_ / "LanternKeep.sh").permissions(), perms(0755));
  EXPECT_EQ(std::filesystem::status(folder_ / "LanternKeep.exe").permissions(), perms(0644));
  EXPECT_EQ(std::filesystem::status(folder_ / "game/script.rpy").permissions(), perms(0644));

  Result<http::Response> bumped = http::Client().send(
      http::Request::post_json(server_.origin() + "/dev/bump?game=" + kSlug, "{}"));
  ASSERT_TRUE(bumped.ok());
  EXPECT_EQ(bumped->body, R"({"game":"lantern-keep","version":"0.9.4"})");

  server_.clear_requests();
  Result<std::string> update = install_game(request, cancel_, progress_fn_);
  ASSERT_TRUE(update.ok()) << update.error();
  EXPECT_EQ(*update, "0.9.4");
  std::vector<std::string> fetched = downloaded();
  // Downloads run side by side, so the order of requests is not fixed.
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched, (std::vector<std::string>{"game/notes-0.9.4.txt", "game/script.rpy",
                                               "patches/data.pak-0.9.3.zst"}));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "game/notes-0.9.3.txt"));
  auto marker = library::read_marker(folder_.root());
  ASSERT_TRUE(marker);
  // The manifest is fetched inside install_game and never seen here, so the marker's list serves
  // as the reference.
  library::VerifyResult v = library::verify_files(folder_.root(), marker->files);
  EXPECT_EQ(v.missing + v.mismatched, 0u);
}

// The install runs in a child process that is killed in the middle; a new
// install in this process then finishes the folder.
constexpr char kChildApi[] = "BM_SYNC_CHILD_API";
constexpr char kChildFolder[] = "BM_SYNC_CHILD_FOLDER";

// The body of the child process, and a skipped test in an ordinary run. It is no fixture test
// because it works against the parent's server and folder, whose addresses come through the
// environment.
TEST(SyncInstallChild, InstallsUntilKilled) {
  const char* api = std::getenv(kChildApi);
  const char* folder = std::getenv(kChildFolder);
  if (!api || !folder) GTEST_SKIP() << "run by SyncInstallTest.KilledInstallResumes";
  CancelFlag cancel{false};
  ProgressFn ignore = [](const ProgressUpdate&) {};
  (void)install_game({api, JobFixture::kToken, "game", "pc", folder}, cancel, ignore);
}

// With 100 files the batches are 0 to 47, 48 to 95 and 96 to 99. Files 60 and up are held, so the
// child gets stuck in batch 2 with files 48 to 59 complete but not in the state file. The second
// install has to find those twelve on disk by itself.
TEST_F(SyncInstallTest, KilledInstallResumesWithoutFetchingCompletedFilesAgain) {
  Manifest m = publish(numbered_files(100, 64 * 1024, 4));
  // Batch 2 (files 48 to 95): the first twelve finish at once, the rest are held.
  slow_down({m.files.begin() + 60, m.files.end()});
  devserver::set_bundle_knob(server_, refusing(500));

  std::string exe = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=SyncInstallChild.InstallsUntilKilled";
  std::vector<std::string> env = {std::string(kChildApi) + "=" + server_.api(""),
                                  std::string(kChildFolder) + "=" + folder_.root().string()};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
  // The pointers are taken once env is complete; a string added later could move the others and
  // leave the pointers dangling.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  // Killed once the fast files of batch 2 lie in place, unrecorded, and the
  // checkpoint of batch 1 (written beside batch 2's downloads) is in.
  auto fast_files_done = [&] {
    for (int i = 48; i < 60; ++i)
      if (!std::filesystem::exists(folder_ / m.files[i].path)) return false;
    return library::read_state(folder_.root()).size() == 48u;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fast_files_done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Kept for the assertion further down, so that the child is killed and waited for even when the
  // deadline passed first.
  bool in_place = fast_files_done();
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(in_place);
  // Confirms that the child died from the signal and had not already ended by itself.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(library::read_state(folder_.root()).size(), 48u) << "batch 1 was checkpointed";

  for (const FileEntry& e : m.files) store().set_knob(e.path, {});
  held_->open();
  server_.clear_requests();
  Result<std::string> v = install(m);
  ASSERT_TRUE(v.ok()) << v.error();
  for (const std::string& name : downloaded()) {
    // "f060.bin" without its first letter reads as 60; atoi reads decimal despite the leading zero
    // and stops at the dot.
    int index = std::atoi(name.c_str() + 1);
    EXPECT_GE(index, 60) << name << " was complete before the kill";
  }
  expect_verified(m);
}

// What a verification leaves for the repair it queues: the damaged files listed
// without digest. The repair fetches exactly those, whole, never through a
// patch from a content that is not the recorded one.
TEST_F(SyncInstallTest, RunAfterAVerificationFetchesTheDamagedFilesWhole) {
  const std::string old_pak = random_bytes(100'000, 20);
  devserver::ReleaseFile pak = file_from_content("data.pak", scattered_edits(old_pak, 5, 21));
  pak.deltas = {{sha256_hex(old_pak), "patches/data.zst", 0}};
  Manifest m = publish(
      {pak, file_from_content("script.rpy", "label start"), file_from_content("keep.txt", "kept")},
      "2.0", {{"patches/data.zst", zstd_cli_patch(old_pak, pak.content)}});
  ASSERT_TRUE(install(m).ok());
  // The old content itself: a patch would apply, but nothing vouches for it.
  folder_.put("data.pak", old_pak);
  std::filesystem::remove(folder_ / "script.rpy");
  const library::Verification found = library::check_files(folder_.root(), m.files);
  ASSERT_EQ(found.damaged, (std::vector<std::string>{"data.pak", "script.rpy"}));
  ASSERT_TRUE(library::forget_digests(folder_.root(), found.damaged).ok());

  server_.clear_requests();
  Result<std::string> v = install(m);
  ASSERT_TRUE(v.ok()) << v.error();
  std::vector<std::string> fetched = downloaded();
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched, (std::vector<std::string>{"data.pak", "script.rpy"}));
  expect_verified(m);
  // The repaired files have their digests back, so a further run has nothing to repair.
  EXPECT_EQ(library::read_state(folder_.root()), m.files);
}

// Paused in the middle of an update, resumed after the service published
// another release that changed the same files again: one run ends on the new
// release, and no file is fetched whole more than once, whatever its ".part"
// held.
TEST_F(SyncInstallTest, PausedUpdateResumedOntoAChangedReleaseFinishesInOneRun) {
  constexpr int kChanged = 6;
  constexpr size_t kSize = 64 * 1024;
  auto release = [&](uint32_t seed, std::string version) {
    std::vector<devserver::ReleaseFile> files = numbered_files(kChanged, kSize, seed);
    files.push_back(file_from_content("same.txt", "unchanged"));
    return publish(std::move(files), std::move(version));
  };
  ASSERT_TRUE(install(release(100, "1.0")).ok());
  Manifest v2 = release(200, "2.0");
  // Covers same.txt too, which has no effect because that file is not downloaded.
  slow_down(v2.files);
  std::thread pause([this] {
    // Every download of the update has its first piece and waits for more.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Waits for all six changed files to hang at the gate, so each has received its first 1 KiB
    // when the pause comes.
    while (held_->waiting() < kChanged && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The flag is set before the gate opens; the other way round the downloads could run to
    // completion and leave no partial files.
    cancel_ = true;
    held_->open();
  });
  Result<std::string> paused = install(v2);
  pause.join();
  ASSERT_FALSE(paused.ok());
  ASSERT_EQ(paused.error(), "cancelled");
  int parts = 0;
  for (const FileEntry& e : v2.files)
    parts += std::filesystem::exists(folder_ / (e.path + ".part"));
  ASSERT_GT(parts, 0) << "the pause kept no partial file";

  Manifest v3 = release(300, "3.0");
  // The new release uses the same file names, so the old knobs would apply to it as well.
  for (const FileEntry& e : v2.files) store().set_knob(e.path, {});
  cancel_ = false;
  server_.clear_requests();
  Result<std::string> v = install(v3);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v, "3.0");
  expect_verified(v3);
  // Counts requests without a range header. An attempt to resume from a partial file of release
  // 2.0 is thus not counted, but the full download after it is. Every changed file must come to
  // exactly one, and a file never asked for whole reads as 0 and fails.
  std::map<std::string, int> whole;
  for (const auto& r : server_.requests())
    if (r.path.rfind(devserver::kFilesPrefix, 0) == 0 && !r.headers.count("range"))
      ++whole[r.path.substr(r.path.rfind('/') + 1)];
  for (int i = 0; i < kChanged; ++i) EXPECT_EQ(whole[v3.files[i].path], 1) << v3.files[i].path;
  EXPECT_EQ(whole.count("same.txt"), 0u);
  for (const FileEntry& e : v3.files)
    EXPECT_FALSE(std::filesystem::exists(folder_ / (e.path + ".part"))) << e.path;
}

}  // namespace
}  // namespace bm::engine
