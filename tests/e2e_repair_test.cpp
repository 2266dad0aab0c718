// "Verify files" on a game's page in the real window, as a member whose game
// broke would use it: the game installed from its page, one of its files
// damaged and another deleted, Verify pressed. The repair it announces runs in
// Downloads like any install and mends the folder, so the next Verify finds
// every file whole; a repair that cannot run ends with its error on the page.
// For a file-set release and for an archive release of the local service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "devserver/archive_releases.h"
#include "devserver/dev_server.h"
#include "devserver/releases.h"
#include "devserver/routes.h"
#include "launcher_fixture.h"
#include "library/test_folder.h"
#include "page_steps.h"
#include "platform/sha256.h"
#include "scratch_files.h"
#include "service_fixture.h"
#include "sign_in.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;

struct Game {
  const char* slug;
  const char* changed;  // a file whose byte the test overwrites
  const char* deleted;  // a file the test deletes
  const char* archive;  // the release's archive; none for a file set
};

const Game kGames[] = {
    {"lantern-keep", "game/music.ogg", "game/script.rpy", nullptr},
    {"ember-and-ash", "game/script.rpy", "game/scenes/scene_2.rpy", "ember-and-ash-2.1.0-pc.zip"},
};

class E2eRepair : public SignedInTest, public ::testing::WithParamInterface<Game> {
 protected:
  E2eRepair() : SignedInTest({.test_keyring = false, .reload = true}) {}

  const Game& game() const { return GetParam(); }
  fs::path folder() const {
    return fs::path(app_->home()) / "BrindlemothGames" / game().slug / "pc";
  }

  void open_page(const std::string& slug = "") {
    const std::string card =
        ".cv[data-slug=\"" + (slug.empty() ? std::string(game().slug) : slug) + "\"] .cv-art";
    ASSERT_OK(app_->click(".sidebar .nav-item[data-nav=\"browse\"]"));
    ASSERT_OK(app_->click(card));
    ASSERT_TRUE(until(*app_, shown(".detail-view")));
  }

  void expect_playable() { expect_primary("▶ Play"); }
  // A repair that failed is still needed: the page offers it in Play's place.
  void expect_repair_offered() { expect_primary("Repair"); }
  void expect_primary(const std::string& label) {
    EXPECT_TRUE(
        until(*app_, shown("#detail-primary-btn") + "?.innerText === " + js_string(label), 120000))
        << "the primary button reads " << text_of(*app_, "#detail-primary-btn");
  }

  // Presses "Verify files" once and answers the message it shows first, and closes it.
  std::string verify() {
    EXPECT_TRUE(app_->click("#verify-btn").ok());
    EXPECT_TRUE(until(*app_, shown(".modal-overlay.show .modal-body"), 15000));
    EXPECT_EQ(text_of(*app_, ".modal-overlay.show .modal h3"), "Verify");
    const std::string text = text_of(*app_, ".modal-overlay.show .modal-body p");
    close_dialog(*app_);
    return text;
  }

  // The release's files, by path, with their digests.
  std::map<std::string, std::string> release_digests() const {
    std::map<std::string, std::string> out;
    if (game().archive) {
      for (const devserver::TreeEntry& e : devserver::demo_archive_tree(game().slug, "pc"))
        if (!e.link) out[e.path] = sha256_hex(e.content);
    } else {
      for (const devserver::ReleaseFile& f :
           devserver::release_store(service_).find(game().slug, "pc")->files)
        out[f.path] = f.sha256;
    }
    return out;
  }

  // The file of the download the repair makes of `path`.
  std::string download_of(const char* path) const { return game().archive ? game().archive : path; }

  // The marker's file: each finished install puts a new one in place.
  ino_t marker() const {
    struct stat st {};
    return ::stat((folder() / ".zrk-game.json").c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // Waits for the repair to end natively too: a page loaded again under a busy machine
  // forgets what it was showing.
  void expect_repaired_since(ino_t before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (marker() == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(marker(), before) << "the repair wrote no new marker";
  }

  void flip_a_byte(const fs::path& p) {
    std::string bytes = read(p);
    ASSERT_FALSE(bytes.empty()) << p;
    bytes[bytes.size() / 2] ^= 0x5a;
    put(p, bytes);
  }
};

TEST_P(E2eRepair, VerifyRepairsWhatItFoundAndTheNextVerifyFindsEveryFileWhole) {
  Launcher& app = *app_;
  ASSERT_NO_FATAL_FAILURE(open_page());
  ASSERT_OK(app.click("#detail-primary-btn"));
  expect_playable();

  // The repair's download waits after its first piece, so that Downloads shows it running.
  auto gate = std::make_shared<devserver::Gate>();
  struct Opener {
    std::shared_ptr<devserver::Gate> gate;
    ~Opener() { gate->open(); }
  } opener{gate};
  devserver::release_store(service_).set_knob(download_of(game().changed),
                                              devserver::DownloadKnob{.chunk = 512, .hold = gate});
  ASSERT_NO_FATAL_FAILURE(flip_a_byte(folder() / game().changed));
  ASSERT_TRUE(fs::remove(folder() / game().deleted));

  const ino_t installed = marker();
  EXPECT_EQ(verify(), "1 missing, 1 corrupted — repairing…");
  ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"downloads\"]"));
  EXPECT_TRUE(until(app, shown(std::string(".dl-row [data-prog=\"") + game().slug + "\"]")))
      << "Downloads does not show the repair: " << text_of(app, ".tab-view");
  ASSERT_OK(app.screenshot(std::string("repair-downloading-") + game().slug));
  gate->open();
  EXPECT_TRUE(until(app, "!document.querySelector('.dl-row')", 120000))
      << "the repair did not end: " << text_of(app, ".tab-view");
  expect_repaired_since(installed);

  ASSERT_NO_FATAL_FAILURE(open_page());
  expect_playable();
  EXPECT_EQ(verify(), "All files OK.");
  for (const auto& [path, digest] : release_digests()) {
    Result<std::string> got = sha256_file(folder() / path);
    EXPECT_TRUE(got.ok() && *got == digest) << path << " is not the release's";
  }
  ASSERT_OK(app.screenshot(std::string("repair-verified-") + game().slug));

  // A repair the service cannot serve ends, and its error stays with the game.
  devserver::release_store(service_).set_knob(
      download_of(game().deleted), devserver::DownloadKnob{.fail_status = 503, .fail_count = 1});
  ASSERT_TRUE(fs::remove(folder() / game().deleted));
  EXPECT_EQ(verify(), "1 missing, 0 corrupted — repairing…");
  EXPECT_TRUE(until(app, shown(".install-bar-error") + "?.innerText.includes('503')", 120000))
      << "no error on the page: " << text_of(app, ".install-bar");
  expect_repair_offered();
  // For the picture only: the bar with the error lies at the foot of the page.
  ASSERT_OK(
      app.script("document.querySelector('.install-bar-error').scrollIntoView(false);"
                 "return null;"));
  ASSERT_OK(app.screenshot(std::string("repair-failed-") + game().slug));
  const ino_t failed = marker();
  EXPECT_EQ(verify(), "1 missing, 0 corrupted — repairing…");
  EXPECT_TRUE(until(app, "!" + shown(".install-bar-error"), 120000));
  expect_repaired_since(failed);
  expect_playable();
  EXPECT_EQ(verify(), "All files OK.");
}

// What others leave in a game's folder: the repair clears an empty folder or a
// link where the release's file or folder belongs, and names what the member
// must move where their own files stand in the way, having written nothing.
class E2eRepairWay : public E2eRepair {
 protected:
  void TearDown() override {
    for (const std::shared_ptr<devserver::Gate>& g : gates_) g->open();
  }

  void install_from_page() {
    ASSERT_NO_FATAL_FAILURE(open_page());
    ASSERT_OK(app_->click("#detail-primary-btn"));
    expect_playable();
  }

  // The service's downloads of `file` wait after their first piece until the
  // gate opens, or the test ends.
  std::shared_ptr<devserver::Gate> hold_download(const std::string& file, size_t chunk = 512) {
    gates_.push_back(std::make_shared<devserver::Gate>());
    devserver::release_store(service_).set_knob(
        file, devserver::DownloadKnob{.chunk = chunk, .hold = gates_.back()});
    return gates_.back();
  }

  // The first release file below a folder of its own below a top folder.
  std::string deep_file() const {
    for (const auto& [path, digest] : release_digests())
      if (std::count(path.begin(), path.end(), '/') >= 2) return path;
    return {};
  }

  void expect_whole() const {
    for (const auto& [path, digest] : release_digests()) {
      Result<std::string> got = sha256_file(folder() / path);
      EXPECT_TRUE(got.ok() && *got == digest) << path << " is not the release's";
      EXPECT_FALSE(fs::is_symlink(folder() / path)) << path;
    }
  }

  std::vector<std::string> partial_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder()))
      if (e.path().string().ends_with(".part")) out.push_back(e.path().string());
    return out;
  }

  std::vector<std::shared_ptr<devserver::Gate>> gates_;
};

TEST_P(E2eRepairWay, RepairClearsEmptyFoldersAndLinksAndNamesTheMembersFolder) {
  Launcher& app = *app_;
  ASSERT_NO_FATAL_FAILURE(install_from_page());
  const std::string deep = deep_file();
  ASSERT_FALSE(deep.empty());
  const fs::path linked = fs::path(deep).parent_path();
  library::TestFolder outside;

  {
    SCOPED_TRACE("an empty folder where a file belongs");
    ASSERT_TRUE(fs::remove(folder() / game().changed));
    fs::create_directories(folder() / game().changed / "empty");
    const ino_t before = marker();
    EXPECT_EQ(verify(), "0 missing, 1 corrupted — repairing…");
    expect_repaired_since(before);
    expect_playable();
    expect_whole();
    EXPECT_EQ(verify(), "All files OK.");
  }
  {
    SCOPED_TRACE("a link to a folder outside where a folder belongs");
    fs::rename(folder() / linked, outside / "moved");
    ASSERT_NO_FATAL_FAILURE(flip_a_byte(outside / "moved" / fs::path(deep).filename()));
    fs::create_directory_symlink(outside / "moved", folder() / linked);
    const auto outside_before = library::tree_listing(outside.root());
    const ino_t before = marker();
    EXPECT_EQ(verify(), "0 missing, 1 corrupted — repairing…");
    expect_repaired_since(before);
    expect_playable();
    EXPECT_FALSE(fs::is_symlink(folder() / linked));
    expect_whole();
    EXPECT_EQ(library::tree_listing(outside.root()), outside_before);
    EXPECT_EQ(verify(), "All files OK.");
  }
  {
    SCOPED_TRACE("the member's own folder where a file belongs");
    ASSERT_TRUE(fs::remove(folder() / game().deleted));
    put(folder() / game().deleted / "notes.txt", "the member's");
    EXPECT_EQ(verify(), "0 missing, 1 corrupted — repairing…");
    const std::string said =
        (folder() / game().deleted).string() +
        " is a folder holding other files: move it away and press Verify again";
    EXPECT_TRUE(until(
        app,
        shown(".install-bar-error") + "?.innerText === " + js_string("Install failed: " + said),
        120000))
        << "the page says " << text_of(app, ".install-bar");
    expect_repair_offered();
    EXPECT_EQ(read(folder() / game().deleted / "notes.txt"), "the member's");
    EXPECT_EQ(partial_files(), std::vector<std::string>{});
    ASSERT_OK(app.screenshot("repair-own-folder-in-the-way"));
  }
}

// A repair waiting behind another game's install is not forgotten when the
// page is loaded again, nor when the launcher starts again: it runs without
// another Verify. The other installs are held by the service meanwhile.
TEST_P(E2eRepairWay, ARepairQueuedBehindAnInstallOutlivesAReloadAndARestart) {
  Launcher& app = *app_;
  ASSERT_NO_FATAL_FAILURE(install_from_page());
  const struct {
    const char* other;
    bool restart;
  } rounds[] = {{"saltmarsh-letters", false}, {"ember-and-ash", true}};
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.restart ? "across a restart" : "across a reload");
    // The other game's release: one file, held after its first piece until the test ends.
    devserver::ReleaseStore& releases = devserver::release_store(service_);
    devserver::Release held = *releases.find(round.other, "pc");
    held.files = {devserver::file_from_content(held.files.front().path, std::string(1 << 20, 'h'))};
    releases.put(held);
    hold_download(held.files.front().path, 64 * 1024);
    ASSERT_NO_FATAL_FAILURE(open_page(round.other));
    ASSERT_OK(app.click("#detail-primary-btn"));
    ASSERT_TRUE(until(app, shown("#detail-primary-btn") + "?.innerText === 'Installing…'"))
        << text_of(app, "#detail-primary-btn");

    ASSERT_NO_FATAL_FAILURE(flip_a_byte(folder() / game().changed));
    ASSERT_NO_FATAL_FAILURE(open_page());
    EXPECT_EQ(verify(), "0 missing, 1 corrupted — repairing…");
    EXPECT_TRUE(until(app, shown("#detail-primary-btn") + "?.innerText === 'Repair'"))
        << "the waiting repair's page offers " << text_of(app, "#detail-primary-btn");
    ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"browse\"]"));
    const std::string pill = std::string(".cv[data-slug=\"") + game().slug + "\"] .pill";
    EXPECT_TRUE(until(app, shown(pill) + "?.innerText === 'Repair needed'"))
        << "the card says " << text_of(app, pill);

    const ino_t before = marker();
    if (round.restart) {
      ASSERT_OK(app.restart());
    } else {
      ASSERT_OK(app.script("location.reload(); return true;"));
    }
    ASSERT_TRUE(until(app, shown(".app-shell"), 60000));
    expect_repaired_since(before);
    expect_whole();
    ASSERT_NO_FATAL_FAILURE(open_page());
    expect_playable();
    EXPECT_EQ(verify(), "All files OK.");
  }
}

// A repair says it is one while it runs, and the Verify dialog that announced
// it ends with its result.
TEST_P(E2eRepairWay, ARepairIsCalledOneAndTheDialogEndsWithItsResult) {
  Launcher& app = *app_;
  ASSERT_NO_FATAL_FAILURE(install_from_page());
  std::shared_ptr<devserver::Gate> gate = hold_download(game().changed);
  ASSERT_NO_FATAL_FAILURE(flip_a_byte(folder() / game().changed));
  ASSERT_TRUE(fs::remove(folder() / game().deleted));

  ASSERT_OK(app.click("#verify-btn"));
  ASSERT_TRUE(until(app, shown(".modal-overlay.show .modal-body")));
  const std::string said = shown(".modal-overlay.show .modal-body p") + "?.innerText";
  const std::string result =
      shown(".modal-overlay.show .modal-body .verify-result") + "?.innerText";
  EXPECT_EQ(text_of(app, ".modal-overlay.show .modal-body p"),
            "1 missing, 1 corrupted — repairing…");
  EXPECT_TRUE(until(app, shown("#detail-primary-btn") + "?.innerText === 'Repairing…'"))
      << "the page reads " << text_of(app, "#detail-primary-btn");
  gate->open();
  EXPECT_TRUE(until(app, result + " === 'Repaired 2 files.'", 120000))
      << "the dialog ends with " << text_of(app, ".modal-overlay.show .modal-body");
  close_dialog(app);
  expect_playable();
  expect_whole();

  // In Downloads, and when the repair fails.
  devserver::release_store(service_).set_knob(
      game().deleted, devserver::DownloadKnob{.fail_status = 503, .fail_count = 1});
  ASSERT_TRUE(fs::remove(folder() / game().deleted));
  ASSERT_OK(app.click("#verify-btn"));
  ASSERT_TRUE(until(app, said + " === '1 missing, 0 corrupted — repairing…'"));
  EXPECT_TRUE(until(
      app, result + "?.startsWith('Repair failed: ') && " + result + ".includes('503')", 120000))
      << "the dialog ends with " << text_of(app, ".modal-overlay.show .modal-body");
  close_dialog(app);
  gate = hold_download(game().deleted, 16);  // a small file: held after its first bytes
  EXPECT_EQ(verify(), "1 missing, 0 corrupted — repairing…");
  ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"downloads\"]"));
  EXPECT_TRUE(until(app, shown(".dl-row .dl-kind") + "?.innerText === 'Repairing'"))
      << "the row reads " << text_of(app, ".tab-view");
  ASSERT_OK(app.screenshot("repair-in-downloads"));
  gate->open();
  EXPECT_TRUE(until(app, "!document.querySelector('.dl-row')", 120000));
}

INSTANTIATE_TEST_SUITE_P(Releases, E2eRepairWay, ::testing::Values(kGames[0]),
                         [](const ::testing::TestParamInfo<Game>&) {
                           return std::string("FileSet");
                         });

void PrintTo(const Game& g, std::ostream* os) { *os << g.slug; }

INSTANTIATE_TEST_SUITE_P(Releases, E2eRepair, ::testing::ValuesIn(kGames),
                         [](const ::testing::TestParamInfo<Game>& info) {
                           return info.param.archive ? std::string("Archive")
                                                     : std::string("FileSet");
                         });

}  // namespace
}  // namespace bm::e2e
