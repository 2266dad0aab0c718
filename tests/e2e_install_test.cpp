// Installing, cancelling and discarding through the bridge of the real window,
// against the local publisher service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "devserver/dev_server.h"
#include "devserver/install_routes.h"
#include "launcher_fixture.h"
#include "service_fixture.h"
#include "sign_in.h"
#include "library/folder_files.h"
#include "library/install_index.h"
#include "platform/http.h"
#include "devserver/routes.h"
#include "service/test_keyring.h"
#include "devserver/session_routes.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;

// A demo game released as a single file.
constexpr char kGame[] = "moth-and-meridian";

// Drives install_game, cancel_install and discard_partial from the launcher's page against the
// service the fixture runs, then checks both the answers and what is left on disk. One test is
// refused for want of a session, one installs to the end and compares the folder, marker and
// records with the stored release, and one cancels a download held partway. A plain invoke waits
// for its answer, so the cancel test uses start_install and later finished, which share
// window.__done in the page; start_install must come first.
class E2eInstall : public ServiceTest {
 protected:
  // The path is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
  static std::string install_args(const std::string& dir) {
    return R"({"slug":")" + std::string(kGame) + R"(","platform":"pc","installDir":")" + dir +
           "\"}";
  }

  // Starts install_game in the page without waiting; `finished` reads its answer.
  Status start_install(Launcher& app, const std::string& dir) {
    // The script returns null at once and leaves the promise to fill window.__done later. Clearing
    // it first keeps finished from reading the answer of an earlier install.
    auto r = app.script(
        "window.__done = undefined;"
        "window.__BRINDLEMOTH__.invoke('install_game', JSON.parse(arguments[0]))"
        ".then(v => { window.__done = {ok: true, v: v}; },"
        "      e => { window.__done = {ok: false, e: String(e)}; });"
        "return null;",
        json::Value(json::Array{install_args(dir)}));
    // An error here means the script itself could not run; a refused install shows up only in
    // finished.
    if (!r.ok()) return std::move(r).take_error();
    return Ok();
  }
  // Polls up to 300 times, 100 ms apart, so for about 30 s. The fallback text is not JSON, so a
  // caller comparing answers fails with a readable reason.
  std::string finished(Launcher& app) {
    for (int i = 0; i < 300; ++i) {
      auto r =
          app.script("return window.__done === undefined ? '' : JSON.stringify(window.__done);");
      if (r.ok() && r->is_string() && !r->as_string().empty()) return r->as_string();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "still running";
  }
};

TEST_F(E2eInstall, WithoutSessionNothingIsCreated) {
  Launcher app(options());
  ASSERT_OK(app.start());
  const std::string dir = app.home() + "/Games/moth";
  Answer a = app.invoke("install_game", install_args(dir));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "not logged in");
  // Checks the parent folder, so even an empty Games left behind fails the test.
  EXPECT_FALSE(fs::exists(app.home() + "/Games"));
}

TEST_F(E2eInstall, FileReleaseLandsVerifiedAndRecorded) {
  Launcher app(options());
  ASSERT_OK(app.start());
  sign_in(app, service_.origin());
  ASSERT_OK(app.listen("install-progress"));
  const std::string dir = app.home() + "/Games/moth";
  Answer a = app.invoke("install_game", install_args(dir));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());

  // The shared pointer must stay in scope: `file` below refers into the release it holds.
  std::shared_ptr<const devserver::Release> release =
      devserver::release_store(service_).find(kGame, "pc");
  ASSERT_TRUE(release);
  const devserver::ReleaseFile& file = release->files.front();
  EXPECT_EQ(fs::file_size(dir + "/" + file.path), file.size);

  // The answer comes after every event the install sent; a newer progress
  // event replaces one still waiting, so the page sees the end of the
  // install and, on the way there, never a step back.
  std::vector<json::Value> events = app.events("install-progress");
  ASSERT_GE(events.size(), 1u);
  const std::string total = std::to_string(file.size);
  double done = 0;
  for (const json::Value& e : events) {
    const json::Value* at = e.find("done");
    ASSERT_TRUE(at && at->is_integer()) << e.dump();
    // Equal values pass, since only a step back is wrong.
    EXPECT_GE(at->as_double(), done) << e.dump();
    done = at->as_double();
    EXPECT_EQ(e.find("total")->dump(), total) << e.dump();
  }
  EXPECT_EQ(events.back().dump(), R"({"slug":"moth-and-meridian","platform":"pc","done":)" + total +
                                      R"(,"total":)" + total + R"(,"label":""})");

  std::optional<library::GameMarker> marker = library::read_marker(dir);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->version, release->version);
  ASSERT_EQ(marker->files.size(), 1u);
  EXPECT_EQ(marker->files[0].sha256, file.sha256);
  EXPECT_EQ(library::read_state(dir), marker->files);

  a = app.invoke("installed_records");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), R"([{"slug":"moth-and-meridian","installPath":")" + dir +
                                R"(","version":")" + release->version + R"(","platform":"pc"}])");
  a = app.invoke("verify_game", R"({"slug":"moth-and-meridian","platform":"pc"})");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), R"({"missing":0,"mismatched":0})");
  a = app.invoke("launch_targets", R"({"slug":"moth-and-meridian","platform":"pc"})");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), R"([{"exe":")" + file.path + R"(","arch":"x64","label":"64-bit"}])");

  // A finished folder is never discarded.
  a = app.invoke("discard_partial", R"({"installDir":")" + dir + "\"}");
  // The command answers ok even though it deletes nothing, so only the marker still being there
  // shows the folder was kept.
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(fs::exists(dir + "/" + library::kMarkerFile));
}

TEST_F(E2eInstall, CancelThenDiscard) {
  // A release whose download the service holds after its first piece, so
  // the cancel lands mid-transfer.
  devserver::ReleaseStore& store = devserver::release_store(service_);
  // The store hands out a const release, so a copy is changed and put back under the same slug and
  // platform.
  devserver::Release release = *store.find(kGame, "pc");
  // 12 << 20 is 12,582,912 bytes, or 48 pieces of 256 KiB, so holding after the first leaves 47 to
  // come.
  release.files = {devserver::file_from_content("Moth.exe", std::string(12 << 20, 'm'))};
  store.put(release);
  auto gate = std::make_shared<devserver::Gate>();
  store.set_knob("Moth.exe", devserver::DownloadKnob{.chunk = 256 * 1024, .hold = gate});
  // Opens the gate however the test ends, a failed ASSERT included, so no download stays held.
  // Declared before the launcher, it is destroyed after it.
  struct Opener {
    std::shared_ptr<devserver::Gate> gate;
    ~Opener() { gate->open(); }
  } opener{gate};

  Launcher app(options());
  ASSERT_OK(app.start());
  sign_in(app, service_.origin());
  ASSERT_OK(app.listen("install-progress"));
  const std::string dir = app.home() + "/Games/moth";
  ASSERT_OK(start_install(app, dir));
  ASSERT_GE(app.wait_for_events("install-progress", 1).size(), 1u);
  // A progress event alone does not prove bytes on disk. This wants the service holding one
  // download and exactly 262,144 bytes in the .part file; while that file is missing, file_size
  // gives its error value, which never matches.
  auto first_piece_written = [&] {
    std::error_code ec;
    return gate->waiting() == 1 && fs::file_size(dir + "/Moth.exe.part", ec) == 256 * 1024;
  };
  for (int i = 0; i < 6000 && !first_piece_written(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(first_piece_written());
  Answer a = app.invoke("cancel_install", R"({"slug":"moth-and-meridian","platform":"pc"})");
  ASSERT_TRUE(a.ok) << a.error;
  // The cancel shows as the rejection of the pending install_game; cancel_install itself answers
  // ok.
  EXPECT_EQ(finished(app), R"({"ok":false,"e":"cancelled"})");
  // Cancelling keeps the partial file but writes no marker, which leaves a folder that
  // discard_partial may delete below.
  EXPECT_TRUE(fs::exists(dir + "/Moth.exe.part"));
  EXPECT_FALSE(fs::exists(dir + "/" + library::kMarkerFile));
  a = app.invoke("installed_records");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), "[]");

  // Each path is refused for being a protected folder itself, so the first two messages name the
  // same path twice.
  const std::pair<std::string, std::string> refused[] = {
      {app.home(), "refusing to delete " + app.home() + ": it is or holds " + app.home()},
      {app.app_data_dir(),
       "refusing to delete " + app.app_data_dir() + ": it is or holds " + app.app_data_dir()},
      {"/", "refusing to delete the root folder"},
  };
  for (const auto& [path, error] : refused) {
    a = app.invoke("discard_partial", R"({"installDir":")" + path + "\"}");
    EXPECT_FALSE(a.ok) << path;
    EXPECT_EQ(a.error, error);
    EXPECT_TRUE(fs::exists(path));
  }
  a = app.invoke("discard_partial", R"({"installDir":")" + dir + "\"}");
  ASSERT_TRUE(a.ok) << a.error;
  // The whole install folder goes, but its parent stays.
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(app.home() + "/Games"));
}

}  // namespace
}  // namespace bm::e2e
