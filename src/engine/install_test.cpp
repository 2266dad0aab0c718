/*
 * Tests the single-file mode and the driver around it against a local test server. Some tests call
 * install_file with a job built by hand; others go through install_game, so that the manifest
 * request and the choice of the mode take part as well. They compare the files in the folder, the
 * progress reports and the requests the server has seen. Cancelling is tested both in the middle
 * of a transfer and while a request waits for its answer.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "devserver/archive_releases.h"
#include "engine/install_archive.h"
#include "engine/install_driver.h"
#include "engine/install_file.h"
#include "engine/sync_install.h"
#include "engine/sync_testing.h"
#include "library/folder_files.h"
#include "platform/sha256.h"

namespace bm::engine {
namespace {

namespace fs = std::filesystem;
using devserver::DownloadKnob;
using devserver::ReleaseFile;

class InstallFileTest : public testing::JobFixture {
 protected:
  // Publishes a "file" release of game/pc and answers its manifest.
  Manifest publish_file(std::vector<ReleaseFile> files, const std::string& version = "2.0") {
    Manifest m = publish(std::move(files), version);
    m.distribution = "file";
    // The store needs the changed distribution as well as the returned manifest: install_game
    // reads it from the service, while a direct call of install_file gets `m`.
    devserver::Release r = *store().find("game", "pc");
    r.distribution = "file";
    store().put(r);
    return m;
  }

  Result<std::string> run_driver(const std::string& slug = "game",
                                 const std::string& platform = "pc") {
    InstallRequest request{server_.api(""), kToken, slug, platform, folder_.root().string()};
    return install_game(request, cancel_, progress_fn_);
  }

  // ProgressUpdate has no comparison of its own; tuples can be compared as a whole list and are
  // printed by a failing test.
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> reports() const {
    std::vector<std::tuple<std::string, uint64_t, uint64_t>> out;
    for (const ProgressUpdate& u : progress_.reports) out.emplace_back(u.label, u.done, u.total);
    return out;
  }

  // Counts transfers by the endings of the file names used here. Sign requests carry the paths in
  // their body and are not counted.
  size_t downloads() const { return requests_to(".exe").size() + requests_to(".bin").size(); }
};

using Reports = std::vector<std::tuple<std::string, uint64_t, uint64_t>>;

// The release has two files, and the mode must install the first and leave the second alone,
// without even signing it.
TEST_F(InstallFileTest, InstallsTheFirstEntryWithStateFileAndMarker) {
  ReleaseFile exe = devserver::file_from_content("Game.exe", "#!/bin/sh\necho hi\n");
  Manifest m = publish_file({exe, devserver::file_from_content("other.bin", "x")});
  Result<std::string> version = run_driver();
  ASSERT_TRUE(version.ok()) << version.error();
  EXPECT_EQ(*version, "2.0");
  EXPECT_EQ(folder_.read("Game.exe"), exe.content);
  EXPECT_FALSE(fs::exists(folder_ / "other.bin"));
  EXPECT_FALSE(fs::exists(folder_ / "Game.exe.part"));

  const std::vector<FileEntry> installed{m.files[0]};
  // Compares the state file as text, so a change in how the list is written shows up here too.
  EXPECT_EQ(folder_.read(library::kStateFile), library::write_file_entry_list(installed));
  std::optional<library::GameMarker> marker = library::read_marker(folder_.root());
  ASSERT_TRUE(marker);
  EXPECT_EQ(*marker, (library::GameMarker{"game", "2.0", "pc", installed}));

  uint64_t size = exe.size;
  // The first report comes before signing, the next two are the start and the end of the transfer,
  // and the one with the empty label closes the install. A file this small has no report in
  // between.
  EXPECT_EQ(reports(), (Reports{{kLabelDownloading, 0, size},
                                {kLabelDownloading, 0, size},
                                {kLabelDownloading, size, size},
                                {"", size, size}}));
  auto signs = requests_to("/sign");
  ASSERT_EQ(signs.size(), 1u);
  EXPECT_EQ(signs[0].body, R"({"game":"game","paths":["Game.exe"],"platform":"pc"})");
  auto manifests = requests_to("/manifest");
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(manifests[0].target,
            std::string(devserver::kApiPrefix) + "/manifest?game=game&platform=pc");
  EXPECT_EQ(manifests[0].headers["authorization"], std::string("Bearer ") + kToken);
}

// "content" is 7 bytes long. With the file in place the transfer adds no reports of its own, which
// leaves the opening 0 of 7 and the closing 7 of 7.
TEST_F(InstallFileTest, FileInPlaceIsNotTransferredButStillSigned) {
  ReleaseFile exe = devserver::file_from_content("Game.exe", "content");
  publish_file({exe});
  folder_.put("Game.exe", "content");
  ASSERT_TRUE(run_driver().ok());
  EXPECT_EQ(reports(), (Reports{{kLabelDownloading, 0, 7}, {"", 7, 7}}));
  EXPECT_EQ(requests_to("/sign").size(), 1u);
  EXPECT_EQ(downloads(), 0u);

  // The file is still in place, yet the second run has to fail: the sign request is made before
  // the mode finds out that there is nothing to transfer.
  script_api("/sign", devserver::Scripted{500, "", "{}"});
  // The first run wrote a marker. Without removing it, the last check could not tell whether the
  // failed run had written one.
  fs::remove(folder_ / library::kMarkerFile);
  Result<std::string> again = run_driver();
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().find("HTTP status server error (500 Internal Server Error)"),
            std::string::npos);
  EXPECT_FALSE(library::read_marker(folder_.root()));
}

TEST_F(InstallFileTest, FailuresBeforeAnyTransfer) {
  struct Case {
    std::vector<ReleaseFile> files;
    bool omit = false;
    std::string error;
  };
  const Case cases[] = {
      {{}, false, "file manifest has no entry"},
      {{devserver::file_from_content("Game.exe", "x")}, true, "no url"},
      {{devserver::file_from_content("../Game.exe", "x")}, false, "unsafe path"},
      {{devserver::file_from_content("/abs/Game.exe", "x")}, false, "unsafe path"},
  };
  for (const Case& c : cases) {
    // The requests are counted per case, so those of the case before must go.
    server_.clear_requests();
    Manifest m = publish_file(c.files);
    if (c.omit) store().omit_from_sign("Game.exe");
    Result<std::string> r = install_file(job(m));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // The empty manifest ends before signing. The other three are signed once, even the unsafe
    // paths, because the refused join is reported after the answer has come.
    EXPECT_EQ(requests_to("/sign").size(), c.files.empty() ? 0u : 1u);
    EXPECT_EQ(downloads(), 0u);
    EXPECT_FALSE(fs::exists(folder_ / library::kStateFile));
  }
}

TEST_F(InstallFileTest, CancelDuringTransferKeepsThePartialFile) {
  std::string body = testing::random_bytes(6 * 1024 * 1024, 7);
  Manifest m = publish_file({devserver::file_from_content("data.bin", body)});
  // The rest is held back until the test ends: only the cancel can end the transfer.
  auto gate = std::make_shared<devserver::Gate>();
  // The server sends 5 of the 6 MiB and then holds the connection, so the transfer can neither
  // finish nor fail by itself.
  store().set_knob(
      "data.bin",
      DownloadKnob{.chunk = 5 * 1024 * 1024, .cut_after = 5 * 1024 * 1024, .hold = gate});
  // Sets the flag from within a progress report, so the cancel falls in the middle of the transfer
  // without a second thread or a wait.
  ProgressFn cancel_at_step = [&](const ProgressUpdate& u) {
    if (u.done >= PROGRESS_STEP) cancel_ = true;
  };
  InstallJob j = job(m);
  // `progress` is a reference and cannot be pointed at another function in an existing job, so a
  // second job is built from the fields of the first.
  InstallJob cancelling{j.manifest,     j.folder, j.slug,   j.platform,    j.token,
                        j.service_base, j.client, j.cancel, cancel_at_step};
  Result<std::string> r = install_file(cancelling);
  // Opened before the checks: a failed ASSERT would leave the test with the server still holding
  // the connection.
  gate->open();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cancelled");
  // At least one step, not exactly one, as more bytes may arrive between the report and the stop.
  // The partial file is kept so that a later install can resume from it.
  EXPECT_GE(fs::file_size(folder_ / "data.bin.part"), PROGRESS_STEP);
  EXPECT_FALSE(fs::exists(folder_ / library::kStateFile));
  EXPECT_FALSE(library::read_marker(folder_.root()));
}

// A link at the partial file's name must be replaced, not opened. Following it would write the
// download into `outside`, and resuming from it would take the 13 bytes of "outside bytes" for the
// start of the file. The dangling links check that no file is created through them either.
TEST_F(InstallFileTest, LinkAtThePartialNameIsNeitherFollowedNorResumed) {
  const std::string program = "#!/bin/sh\necho hi\n";
  std::string error;
  std::optional<std::string> zip = devserver::zip_tree({{"Game.exe", program}}, &error);
  ASSERT_TRUE(zip) << error;
  devserver::Release archive = devserver::archive_release("game", "pc", "2.0", *zip);
  const ReleaseFile& packed = archive.files.front();
  testing::TestFolder outside;
  outside.put("target", "outside bytes");
  struct Case {
    const char* what;
    bool archive;
    const char* target;  // of the link; "new" does not exist
  } cases[] = {{"file, link to a file", false, "target"},
               {"file, dangling link", false, "new"},
               {"archive, link to a file", true, "target"},
               {"archive, dangling link", true, "new"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Manifest m = publish_file({devserver::file_from_content("Game.exe", program)});
    if (c.archive) {
      store().put(archive);
      m = Manifest{"game", "2.0", "pc", "archive", {{packed.path, packed.size, packed.sha256, {}}}};
    }
    // A folder for each case, so that the Game.exe of an earlier one does not count as already
    // installed.
    const std::string sub = "case" + std::to_string(n++);
    InstallJob j = job(m);
    j.folder = folder_ / sub;
    fs::create_directory(j.folder);
    // The partial file is named after the entry that is downloaded, which is the archive in the
    // archive cases and Game.exe in the others.
    fs::create_symlink(outside / c.target, j.folder / (m.files.front().path + ".part"));
    Result<std::string> r = c.archive ? install_archive(j) : install_file(j);
    // EXPECT, so that the remaining checks show what became of the link's target even when the
    // install failed.
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(fs::is_symlink(j.folder / "Game.exe"));
    EXPECT_EQ(folder_.read(sub + "/Game.exe"), program);
    EXPECT_EQ(outside.read("target"), "outside bytes");
    EXPECT_FALSE(fs::exists(outside / "new"));
  }
}

TEST_F(InstallFileTest, DriverUsesTheCallsSlugAndPlatform) {
  // The manifest names another game and platform; the call's names win.
  devserver::Release r;
  r.slug = "game";
  r.platform = "mac";
  r.version = "3.1";
  r.files = {devserver::file_from_content("Game.exe", "m")};
  // The store is given this release as game/mac. A sign request under the manifest's names,
  // "other" and "pc", would not match it.
  store().put(r);
  script_api("/manifest",
             devserver::Scripted{200, "",
                                 R"({"game":"other","version":"3.1","platform":"pc",)"
                                 R"("distribution":"file","files":[)" +
                                     library::file_entry_to_json(
                                         FileEntry{"Game.exe", 1, sha256_hex("m"), std::nullopt})
                                         .dump() +
                                     "]}"});
  Result<std::string> v = run_driver("game", "mac");
  ASSERT_TRUE(v.ok()) << v.error();
  std::optional<library::GameMarker> marker = library::read_marker(folder_.root());
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->slug, "game");
  EXPECT_EQ(marker->platform, "mac");
  EXPECT_EQ(marker->version, "3.1");
}

TEST_F(InstallFileTest, DriverFailuresOfFolderAndManifest) {
  publish_file({devserver::file_from_content("Game.exe", "x")});
  struct Case {
    devserver::Scripted answer;
    std::string error;
  };
  // The last answer is valid JSON but has no "platform", which must fail just like text that is no
  // JSON.
  const Case cases[] = {
      {{404, "", R"({"code":"no_release"})"}, "HTTP status client error (404 Not Found) for url ("},
      {{200, "", "not json"}, "error decoding response body"},
      {{200, "", R"({"game":"g","version":"1","distribution":"file","files":[]})"},
       "error decoding response body"},
  };
  for (const Case& c : cases) {
    // Removed before the run, so that finding the folder afterwards proves that the driver created
    // it.
    fs::remove_all(folder_.root());
    script_api("/manifest", c.answer);
    Result<std::string> r = run_driver();
    ASSERT_FALSE(r.ok());
    // Compares just the beginning, because the 404 message goes on with the request's address,
    // which depends on the test server.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
    EXPECT_TRUE(fs::is_directory(folder_.root()));  // created before the manifest request
  }
  // A plain file stands where a parent folder is needed, so the folder cannot be created.
  folder_.put("file", "x");
  InstallRequest under_file{server_.api(""), kToken, "game", "pc", (folder_ / "file/sub").string()};
  Result<std::string> r = install_game(under_file, cancel_, progress_fn_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cannot create " + (folder_ / "file/sub").string() + ": Not a directory");
}

// Each stage that waits on the service ends at a cancel: nothing else ends a
// request that is never answered (the stall limit aside).
TEST_F(InstallFileTest, CancelEndsEveryStageThatWaitsOnTheService) {
  // `hold` leaves a request without an answer until release_held, while `pass` lets the server
  // answer it normally. Scripted answers are used up in order, so "as_usual" followed by "silent"
  // holds the second request.
  devserver::Scripted silent;
  silent.hold = true;
  devserver::Scripted as_usual;
  as_usual.pass = true;
  devserver::BundleKnob stops_mid_body = testing::cut_at(100);
  stops_mid_body.hold = true;
  struct Case {
    const char* stage;
    std::function<void()> arrange;
    std::function<bool()> cancel_once = nullptr;  // besides a request being held
  };
  const Case cases[] = {
      {"manifest",
       [&] {
         publish_file({devserver::file_from_content("Game.exe", "x")});
         script_api("/manifest", silent);
       }},
      {"sign",
       [&] {
         publish_file({devserver::file_from_content("Game.exe", "x")});
         script_api("/sign", silent);
       }},
      {"bundle, unanswered",
       [&] {
         publish(numbered_files(3, 1000, 1));
         script_api("/bundle", silent);
       }},
      {"bundle, silent after its head",
       [&] {
         publish(numbered_files(3, 1000, 1));
         devserver::set_bundle_knob(server_, stops_mid_body);
       }},
      {"sign of the next batch, sent ahead",
       [&] {
         // 60 files are more than one batch. With bundles refused the files are fetched by signed
         // addresses, so the second sign request belongs to the second batch.
         publish(numbered_files(60, 10, 1));
         devserver::set_bundle_knob(server_, testing::refusing(503));
         script_api("/sign", as_usual);
         script_api("/sign", silent);
       },
       // The first batch is in: the install now waits for the next one's answer.
       [&] { return fs::exists(folder_ / "f047.bin"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    // Clears what the case before left: its files, its bundle behaviour and the cancel flag. An
    // f047.bin from earlier would trigger the cancel too soon, and a flag still set would end the
    // install before it reached the stage under test.
    fs::remove_all(folder_.root());
    devserver::set_bundle_knob(server_, {});
    cancel_ = false;
    c.arrange();
    // Started before the install, because run_driver blocks this thread until the cancel comes.
    std::thread canceller = cancel_when_held(c.cancel_once);
    Result<std::string> r = run_driver();
    canceller.join();
    // Comes after the install has returned, so the cancel and not a late answer must have ended
    // it. It also frees the server for the next case.
    server_.release_held();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "cancelled");
    EXPECT_FALSE(library::read_marker(folder_.root()));
  }
}

// On POSIX systems a backslash is an ordinary character in a name. "Games\Moth" is therefore one
// folder and not Moth inside Games, and being relative it is created below the working directory.
TEST_F(InstallFileTest, BackslashesNameOneFolderBelowTheWorkingDirectory) {
  publish_file({devserver::file_from_content("Game.exe", "x")});
  fs::path before = fs::current_path();
  fs::current_path(folder_.root());
  InstallRequest request{server_.api(""), kToken, "game", "pc", "Games\\Moth"};
  Result<std::string> r = install_game(request, cancel_, progress_fn_);
  // Set back before the first ASSERT, so that a failure does not leave later tests in this folder.
  fs::current_path(before);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::exists(folder_ / "Games\\Moth" / "Game.exe"));
}

// Compares function addresses, so no install is run. The match is exact: "File" and "files" both
// get the file-set mode.
TEST(InstallMode, ChosenByTheExactDistributionText) {
  EXPECT_EQ(mode_for("file"), &install_file);
  EXPECT_EQ(mode_for("archive"), &install_archive);
  for (const char* other : {"File", "FILE", "Archive", "", "sync", "files"})
    EXPECT_EQ(mode_for(other), &install_sync) << other;
}

// Fixes the order of the fields and that the "…" of a label is written as it is, not as an escape
// sequence.
TEST(InstallProgress, EventFieldsInOrder) {
  EXPECT_EQ(progress_event_to_json({"g", "pc", 5, 10, "Downloading…"}).dump(),
            R"({"slug":"g","platform":"pc","done":5,"total":10,"label":"Downloading…"})");
}

}  // namespace
}  // namespace bm::engine
