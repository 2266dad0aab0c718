// A PC build played on Linux in the real window: the member installs the
// service's file-set game from its page, plays it (the Linux launcher script
// beside the Windows program starts the build's program under lib/) and stops
// it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "devserver/dev_server.h"
#include "devserver/fileset_releases.h"
#include "devserver/releases.h"
#include "devserver/routes.h"
#include "launcher_fixture.h"
#include "platform/proc_stat.h"
#include "scratch_files.h"
#include "sign_in.h"
#include "x_window.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kSlug[] = "lantern-keep";       // a file-set release
constexpr char kHeroSlug[] = "starlit-ferry";  // the first of Home's hero

std::string shown(const std::string& selector) {
  std::string quoted;
  json::write_string(quoted, selector);
  return "document.querySelector(" + quoted + ")";
}

void expect_primary(Launcher& app, const std::string& label) {
  EXPECT_TRUE(app.wait_until(shown("#detail-primary-btn") + "?.innerText === '" + label + "'").ok())
      << "the primary button never read " << label;
}

json::Value texts(std::initializer_list<std::string> items) {
  json::Value a = json::Value::array();
  for (const std::string& i : items) a.push_back(i);
  return a;
}

// The process whose command line is exactly `argv`, or 0.
pid_t process_running(const std::vector<std::string>& argv) {
  std::string want;
  for (const std::string& a : argv) want += a + '\0';
  for (const pid_t pid : process_ids()) {
    if (read("/proc/" + std::to_string(pid) + "/cmdline") == want) return pid;
  }
  return 0;
}

TEST(E2ePlay, InstallsAPcFileSetGameThenPlaysAndStopsIt) {
  devserver::DevServer service({});
  devserver::add_all_routes(service);
  ASSERT_TRUE(service.start());
  Launcher app({.service_origin = service.origin()});
  ASSERT_OK(app.start());
  ASSERT_NO_FATAL_FAILURE(sign_in_and_reload(app, service.origin()));
  ASSERT_OK(app.wait_until(shown(".app-shell")));
  EXPECT_EQ(app.invoke("os_platform").value.dump(), "\"pc\"");

  const std::string card = std::string(".cv[data-slug=\"") + kSlug + "\"] .cv-art";
  ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"browse\"]"));
  ASSERT_OK(app.wait_until(shown(card)));
  ASSERT_OK(app.click(card));
  ASSERT_OK(app.wait_until(shown("#detail-primary-btn") + "?.innerText.startsWith('⬇ Install')"));
  ASSERT_OK(app.click("#detail-primary-btn"));
  expect_primary(app, "▶ Play");

  const fs::path folder = fs::path(app.home()) / "BrindlemothGames" / kSlug / "pc";
  const fs::path exe = folder / "LanternKeep.exe", script = folder / "LanternKeep.sh";
  const fs::path program = folder / "lib/py3-linux-x86_64/LanternKeep";
  ASSERT_TRUE(fs::exists(exe) && fs::exists(script) && fs::exists(program)) << folder;
  struct stat st {};
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "the install gives the build's program its execute bits";

  ASSERT_OK(app.click("#detail-primary-btn"));
  expect_primary(app, "■ Stop");
  EXPECT_EQ(app.invoke("running_games").value.dump(), std::string("[\"") + kSlug + "|pc\"]");
  pid_t game = 0;
  for (int i = 0; i < 200 && !game; ++i) {
    game = process_running({program.string(), "-EO", (folder / "LanternKeep.py").string()});
    if (!game) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(game, 0) << "the build's program is not running";
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(game) + "/cwd"), fs::canonical(folder));

  ASSERT_OK(app.click("#detail-primary-bar-btn"));
  expect_primary(app, "▶ Play");
  EXPECT_EQ(app.invoke("running_games").value.dump(), "[]");
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(game))) << "the game outlived its stop";
}

// Home's hero: the first click of a double-click on "▶ Play" starts the game
// and redraws the button as "■ Stop" under the pointer; the second click lands
// there and must not end the game just started. The double-click comes from
// the X server, which alone gives a click its count.
TEST(E2ePlay, ADoubleClickOnTheHerosPlayStartsTheGameOnce) {
  OwnDisplay display;  // no window of another test lies over the button
  ASSERT_FALSE(display.name().empty());
  devserver::DevServer service({});
  devserver::add_all_routes(service);
  ASSERT_TRUE(service.start());
  // The hero's newest game, published as a PC build of the layout above.
  devserver::release_store(service).put(devserver::fileset_release(
      kHeroSlug, "pc", {"0.5.0"}, 0, devserver::demo_launch_files(kHeroSlug, "pc", "Ferry.exe")));
  Launcher app({.service_origin = service.origin()});
  ASSERT_OK(app.start());
  ASSERT_NO_FATAL_FAILURE(sign_in_and_reload(app, service.origin()));
  ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"home\"]"));
  const std::string slide = std::string(".hero-slide[data-slug=\"") + kHeroSlug + "\"]";
  const std::string button = slide + " .hero-action-btn";
  ASSERT_OK(app.wait_until(shown(slide)));
  Result<json::Value> index = app.script(
      "return [...document.querySelectorAll('.hero-slide')].findIndex((s) => s.dataset.slug === "
      "arguments[0]);",
      texts({kHeroSlug}));
  ASSERT_OK(index);
  // Showing the slide restarts the carousel's period, which leaves time for the clicks.
  const std::string dot = ".hero-dot[data-i=\"" + index->dump() + "\"]";
  ASSERT_OK(app.click(dot));
  ASSERT_OK(app.click(button));
  ASSERT_OK(app.wait_until(shown(button) + "?.innerText === '▶ Play'", 120000));

  ASSERT_OK(
      app.script("window.heroClicks = []; document.addEventListener('click', (e) => {"
                 "  const b = e.target.closest('.hero-action-btn');"
                 "  if (b) window.heroClicks.push(e.detail + ' ' + b.innerText); }, true);"));
  ASSERT_OK(app.click(dot));
  Result<json::Value> centre = app.script(
      "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
      "return Math.round(r.x + r.width / 2) + ' ' + Math.round(r.y + r.height / 2);",
      texts({button}));
  ASSERT_OK(centre);
  const std::string window = app.window_id();
  ASSERT_FALSE(window.empty());
  // 300 ms apart: within the desktop's double-click time, after the redraw.
  ASSERT_TRUE(xdotool("mousemove --window " + window + " --sync " + centre->as_string() +
                      " click --repeat 2 --delay 300 1"));
  ASSERT_OK(app.script_until("return window.heroClicks.length;", "2"));
  EXPECT_EQ(app.script("return window.heroClicks.join(', ');")->as_string(), "1 ▶ Play, 2 ■ Stop");

  const fs::path folder = fs::path(app.home()) / "BrindlemothGames" / kHeroSlug / "pc";
  const std::string program = (folder / "lib/py3-linux-x86_64/Ferry").string();
  const std::string start = (folder / "Ferry.py").string();
  pid_t game = 0;
  for (int i = 0; i < 200 && !game; ++i) {
    game = process_running({program, "-EO", start});
    if (!game) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(game, 0) << "the game never started";
  // A stop would end it at the watcher's next pass, 400 ms at most: it outlives a few.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(game))) << "the second click stopped the game";
  EXPECT_EQ(app.invoke("running_games").value.dump(), std::string("[\"") + kHeroSlug + "|pc\"]");
  EXPECT_EQ(read(folder / "log.txt").find('\n'), read(folder / "log.txt").size() - 1)
      << "started more than once: " << read(folder / "log.txt");
  EXPECT_EQ(app.script("return document.querySelector(arguments[0]).innerText;", texts({button}))
                ->as_string(),
            "■ Stop");

  ASSERT_OK(app.click(button));
  ASSERT_OK(app.wait_until(shown(button) + "?.innerText === '▶ Play'"));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(game))) << "the game outlived its stop";
}

}  // namespace
}  // namespace bm::e2e
