// "Verify files" on a game's page in the real window, as a member whose game
// broke would use it: the game installed from its page, one of its files
// damaged and another deleted, Verify pressed. The repair it announces runs in
// Downloads like any install and mends the folder, so the next Verify finds
// every file whole; a repair that cannot run ends with its error on the page.
// For a file-set release and for an archive release of the local service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "devserver/archive_releases.h"
#include "devserver/dev_server.h"
#include "devserver/releases.h"
#include "devserver/routes.h"
#include "launcher_fixture.h"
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

  void open_page() {
    const std::string card = std::string(".cv[data-slug=\"") + game().slug + "\"] .cv-art";
    ASSERT_OK(app_->click(".sidebar .nav-item[data-nav=\"browse\"]"));
    ASSERT_OK(app_->click(card));
    ASSERT_TRUE(until(*app_, shown(".detail-view")));
  }

  void expect_playable() {
    EXPECT_TRUE(until(*app_, shown("#detail-primary-btn") + "?.innerText === '▶ Play'", 120000))
        << "the primary button reads " << text_of(*app_, "#detail-primary-btn");
  }

  // Presses "Verify files" and answers the message it shows, which it closes. The page
  // may still redraw its bar under the pointer as late answers come in (the game's launch
  // targets, the install's end), which takes the click's release away from the button:
  // then the button is pressed again.
  std::string verify() {
    for (int press = 0; press < 3; ++press) {
      EXPECT_TRUE(app_->click("#verify-btn").ok());
      if (until(*app_, shown(".modal-overlay.show .modal-body"), 15000)) break;
    }
    auto [title, text] = take_message(*app_);
    EXPECT_EQ(title, "Verify");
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
  expect_playable();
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

void PrintTo(const Game& g, std::ostream* os) { *os << g.slug; }

INSTANTIATE_TEST_SUITE_P(Releases, E2eRepair, ::testing::ValuesIn(kGames),
                         [](const ::testing::TestParamInfo<Game>& info) {
                           return info.param.archive ? std::string("Archive")
                                                     : std::string("FileSet");
                         });

}  // namespace
}  // namespace bm::e2e
