// The launcher's window while the member is in another window (their game, a
// browser): the animations that run for ever and the Live2D loop rest, and go
// on when the window has the keyboard focus again; an install that ends and a
// game that ends meanwhile are on the page when the member comes back. The
// focus moves between X windows as a desktop moves it, on a display of the
// test's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "devserver/dev_server.h"
#include "devserver/releases.h"
#include "devserver/routes.h"
#include "devserver/sprite_routes.h"
#include "launcher_fixture.h"
#include "sign_in.h"
#include "x_window.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kOlder[] =
    "lantern-keep";  // installed at an older build: its page offers the update

std::string js_string(const std::string& s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

std::string shown(const std::string& selector) {
  return "document.querySelector(" + js_string(selector) + ")";
}

bool until(Launcher& app, const std::string& expression, int timeout_ms = 30000) {
  return app.wait_until(expression, timeout_ms).ok();
}

// What moved in the page over one second: the animations that run for ever
// (how many, their play states, how many went on, where the first stands at
// the end) and the animation frames that ran.
struct Motion {
  int endless = 0;
  std::string states;  // the distinct play states, sorted, space-separated
  int moved = 0;
  double first_ms = 0;
  int frames = 0;
};

// Counts every animation-frame callback the page runs from now on; the
// Live2D loop asks for one at each of its frames.
void count_frames(Launcher& app) {
  ASSERT_OK(app.script(R"JS(
    if (window.framesRun === undefined) {
      window.framesRun = 0;
      const request = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (callback) =>
        request((t) => { window.framesRun++; callback(t); });
    }
    return true;)JS"));
}

Motion over_a_second(Launcher& app) {
  auto v = app.driver().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const endless = document.getAnimations()
      .filter((a) => a.effect.getTiming().iterations === Infinity);
    const live = () => endless.filter((a) => a.playState !== "idle");
    const watch = () => {
      const before = endless.map((a) => a.currentTime);
      const frames = window.framesRun;
      setTimeout(() => done(JSON.stringify({
        endless: live().length,
        states: [...new Set(live().map((a) => a.playState))].sort().join(" "),
        moved: live().filter((a) => a.currentTime > before[endless.indexOf(a)]).length,
        first_ms: live().length ? live()[0].currentTime : 0,
        frames: window.framesRun - frames,
      })), 1000);
    };
    // A change of play state takes effect at the page's next rendering.
    Promise.all(endless.map((a) => a.ready.catch(() => {}))).then(watch);)JS");
  if (!v.ok() || !v->is_string()) return {};
  const auto m = nlohmann::json::parse(v->as_string());
  return {m["endless"], m["states"], m["moved"], m["first_ms"], m["frames"]};
}

std::string describe(const Motion& m) {
  return std::to_string(m.endless) + " endless (" + m.states + "), " + std::to_string(m.moved) +
         " moved, " + std::to_string(m.frames) + " frames";
}

// The launcher's window with the focus, then the other one, then the launcher
// again: what runs for ever on `screen` rests while the member is away and
// goes on from where it stood when they come back.
void expect_rest_while_away(Launcher& app, const OtherWindow& other, const std::string& screen,
                            bool endless, bool live2d) {
  SCOPED_TRACE(screen);
  const std::string window = app.window_id();
  ASSERT_TRUE(focus_window(window));
  ASSERT_TRUE(until(app, "document.hasFocus()"));
  const Motion here = over_a_second(app);
  EXPECT_EQ(here.endless > 0, endless) << describe(here);
  EXPECT_EQ(here.states, endless ? "running" : "") << describe(here);
  EXPECT_EQ(here.moved, here.endless) << describe(here);
  // A loaded machine draws few frames a second: more than one shows the loop runs.
  if (live2d) {
    EXPECT_GE(here.frames, 2) << describe(here);
  }

  ASSERT_TRUE(other.take_focus());
  ASSERT_TRUE(until(app, "!document.hasFocus()"));
  const Motion away = over_a_second(app);
  EXPECT_EQ(away.endless, here.endless) << describe(away);
  EXPECT_EQ(away.states, endless ? "paused" : "") << describe(away);
  EXPECT_EQ(away.moved, 0) << describe(away);
  EXPECT_EQ(away.frames, 0) << describe(away);

  ASSERT_TRUE(focus_window(window));
  ASSERT_TRUE(until(app, "document.hasFocus()"));
  const Motion back = over_a_second(app);
  EXPECT_EQ(back.states, endless ? "running" : "") << describe(back);
  EXPECT_EQ(back.moved, back.endless) << describe(back);
  if (endless) {
    EXPECT_GT(back.first_ms, away.first_ms) << "the animations start again instead of going on";
  }
  if (live2d) {
    EXPECT_GE(back.frames, 2) << describe(back);
  }
}

class E2eWindowFocus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(display_.name().empty());
    devserver::add_all_routes(service_);
    ASSERT_TRUE(service_.start());
    app_ = std::make_unique<Launcher>(LaunchOptions{.service_origin = service_.origin()});
    ASSERT_OK(app_->start());
    // Over a corner of the launcher's window, which sits in the middle of the screen.
    other_ = std::make_unique<OtherWindow>(0, 0, 520, 360);
    ASSERT_FALSE(other_->id().empty());
  }

  // A download held here never keeps the service from stopping.
  void TearDown() override { gate_->open(); }

  OwnDisplay display_;  // no other test's window takes the focus
  devserver::DevServer service_{{}};
  std::unique_ptr<Launcher> app_;
  std::unique_ptr<OtherWindow> other_;
  std::shared_ptr<devserver::Gate> gate_ = std::make_shared<devserver::Gate>();
};

TEST_F(E2eWindowFocus, EndlessAnimationsAndTheLive2dLoopRestWhileAnotherWindowHasTheFocus) {
  Launcher& app = *app_;
  ASSERT_NO_FATAL_FAILURE(count_frames(app));
  // The sign-in screen's floating logo.
  ASSERT_TRUE(until(app, shown(".login-cat-float")));
  ASSERT_NO_FATAL_FAILURE(expect_rest_while_away(app, *other_, "sign-in", true, false));

  sign_in(app, service_.origin());
  auto root = app.script("return window.__BRINDLEMOTH__.defaultInstallRoot;");
  ASSERT_OK(root);
  const std::string folder = root->as_string() + "/" + devserver::kSpriteDemoSlug;
  const Answer installed =
      app.invoke("install_game", nlohmann::json{{"slug", devserver::kSpriteDemoSlug},
                                                {"platform", "pc"},
                                                {"installDir", folder}}
                                     .dump());
  ASSERT_TRUE(installed.ok) << installed.error;
  const std::string index_path = app.app_data_dir() + "/installed.json";
  nlohmann::json index = nlohmann::json::parse(std::ifstream(index_path));
  const std::string older = app.home() + "/games/" + kOlder;
  fs::create_directories(older);
  index.push_back(
      {{"slug", kOlder}, {"installPath", older}, {"version", "0.0.1"}, {"platform", "pc"}});
  std::ofstream(index_path) << index.dump();
  ASSERT_OK(app.script("location.reload(); return true;"));
  ASSERT_TRUE(until(app, shown(".nav-item.active[data-nav=\"home\"]")));
  ASSERT_NO_FATAL_FAILURE(count_frames(app));

  // Home: new cards glow and their "NEW" chips pulse.
  ASSERT_TRUE(until(app, shown(".cv--fresh") + " && " + shown(".cv-new")));
  ASSERT_NO_FATAL_FAILURE(expect_rest_while_away(app, *other_, "Home", true, false));

  // The older build's page: the update offer pulses.
  ASSERT_OK(app.click(".nav-item[data-nav=\"library\"]"));
  const std::string card = std::string(".cv[data-slug=\"") + kOlder + "\"] .cv-art";
  ASSERT_OK(app.click(card));
  ASSERT_TRUE(until(app, shown(".detail-view .btn-update-cta")));
  ASSERT_NO_FATAL_FAILURE(expect_rest_while_away(app, *other_, "update offer", true, false));

  // Sprites with the Live2D sample model: its loop runs at every display frame.
  ASSERT_OK(app.click(".nav-item[data-nav=\"sprites\"]"));
  ASSERT_OK(app.click(".cast-row[data-char=\"haru\"]"));
  ASSERT_TRUE(until(app,
                    "document.getElementById('l2d-status')?.hidden === true && "
                    "document.getElementById('l2d-canvas')?.width > 1",
                    120000));
  ASSERT_NO_FATAL_FAILURE(expect_rest_while_away(app, *other_, "Live2D", false, true));
}

TEST_F(E2eWindowFocus, AnInstallAndAGameThatEndWhileAwayAreShownOnReturn) {
  Launcher& app = *app_;
  // The service holds the download after its first piece until the member has gone.
  const std::string program =
      "lib/py3-linux-x86_64/" + fs::path(devserver::demo_exe_name(kOlder)).stem().string();
  devserver::release_store(service_).set_knob(program,
                                              devserver::DownloadKnob{.chunk = 512, .hold = gate_});
  ASSERT_NO_FATAL_FAILURE(sign_in_and_reload(app, service_.origin()));
  const std::string window = app.window_id();
  ASSERT_TRUE(focus_window(window));

  ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"browse\"]"));
  const std::string card = std::string(".cv[data-slug=\"") + kOlder + "\"] .cv-art";
  ASSERT_OK(app.click(card));
  ASSERT_TRUE(until(app, shown("#detail-primary-btn") + "?.innerText.startsWith('⬇ Install')"));
  ASSERT_OK(app.click("#detail-primary-btn"));
  ASSERT_TRUE(until(app, shown(".install-bar-progress")));

  // Away while the install runs on to its end.
  ASSERT_TRUE(other_->take_focus());
  ASSERT_TRUE(until(app, "!document.hasFocus()"));
  gate_->open();
  const fs::path folder = fs::path(app.home()) / "BrindlemothGames" / kOlder / "pc";
  ASSERT_TRUE(until(app, shown("#detail-primary-btn") + "?.innerText === '▶ Play'", 60000));
  EXPECT_TRUE(until(app, "!document.hasFocus()", 1000)) << "the focus came back meanwhile";
  ASSERT_TRUE(focus_window(window));
  ASSERT_TRUE(until(app, "document.hasFocus()"));
  EXPECT_TRUE(until(app, "!" + shown(".install-bar-progress")));
  EXPECT_EQ(app.script("return " + shown(".install-bar-info .install-path") + "?.innerText;")
                ->as_string(),
            folder.string());
  ASSERT_OK(app.screenshot("window-focus-installed-away"));

  // Played: the member goes to the game's window and quits the game there.
  ASSERT_OK(app.click("#detail-primary-btn"));
  ASSERT_TRUE(until(app, shown("#detail-primary-btn") + "?.innerText === '■ Stop'"));
  ASSERT_TRUE(other_->take_focus());
  ASSERT_TRUE(until(app, "!document.hasFocus()"));
  pid_t game = 0;
  for (int i = 0; i < 200 && !game; ++i) {
    std::string line;
    std::getline(std::ifstream(folder / "log.txt") >> std::ws, line);
    if (line.rfind("started ", 0) == 0) game = std::stoi(line.substr(8));
    if (!game) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GT(game, 0) << "the build's program did not start";
  ASSERT_EQ(kill(game, SIGTERM), 0);
  ASSERT_TRUE(until(app, shown("#detail-primary-btn") + "?.innerText === '▶ Play'"));
  ASSERT_TRUE(until(app, shown(".rate-overlay.show .rate-dismiss")));
  ASSERT_TRUE(focus_window(window));
  ASSERT_TRUE(until(app, "document.hasFocus()"));
  EXPECT_TRUE(until(app, shown(".rate-overlay.show .rate-dismiss")));
  ASSERT_OK(app.screenshot("window-focus-rate-after-away"));
  ASSERT_OK(app.click(".rate-overlay .rate-dismiss"));
  EXPECT_TRUE(until(app, "!document.querySelector('.rate-overlay')"));
}

}  // namespace
}  // namespace bm::e2e
