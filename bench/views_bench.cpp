// The Library view in the real window with 1,000 installed games: the time
// from the navigation to the end of the first layout, next to the floor of
// inserting the same final markup and forcing one layout; and the script time
// of 1,000 progress events for one downloading game.
// Runs inside an X server, a D-Bus session and a keyring (bench/views_bench.sh);
// BM_BENCH_RUNS sets the number of runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devserver/dev_server.h"
#include "launcher_fixture.h"
#include "devserver/releases.h"
#include "devserver/routes.h"
#include "sign_in.h"

namespace {

using bm::e2e::Launcher;

// The draw test asserts that the page shows exactly this many cards, so library_json and
// index_json both loop to it and build the same slugs.
constexpr int kGames = 1000;
constexpr char kUpdating[] = "saltmarsh-letters";  // a demo game with a real release

// Builds the service's library answer. Game 0 is the one with a real release, at 1.2.0 while
// index_json installs 1.1.0, so its card offers an update. The others carry the same version in
// both lists. The fields vary by remainders of i so that cards differ: i = 8 gives tier 2,
// unlocked, version 1.0.1, completed, ntrLevel 3 and the date 2024-09-18.
std::string library_json(const std::string& origin) {
  std::string out = R"({"tier":2,"games":[)";
  for (int i = 0; i < kGames; ++i) {
    const bool real = i == 0;
    const std::string slug = real ? kUpdating : "game-" + std::to_string(i);
    const std::string version = real ? "1.2.0" : "1.0." + std::to_string(i % 7);
    // Tiers run from 0 to 5, and 0 to 2 are unlocked, in line with the "tier":2 at the head of the
    // answer.
    const int tier = i % 6;
    out += (i ? "," : "");
    // The JSON is pasted together without escaping, so the slug, title, version and origin must
    // not contain quotes or backslashes.
    out += R"({"slug":")" + slug + R"(","title":"Game number )" + std::to_string(i) +
           R"(","requiredTier":)" + std::to_string(tier) + R"(,"version":")" + version +
           R"(","distribution":"file","unlocked":)" + (tier <= 2 ? "true" : "false") +
           R"(,"platform":"pc","platforms":{"pc":true,"mac":true,"android":false},)" +
           R"("completed":)" + (i % 3 ? "true" : "false") + R"(,"isNtr":)" +
           (i % 4 ? "false" : "true") + R"(,"ntrLevel":)" + std::to_string(i % 4 ? 0 : 1 + i % 3) +
           R"(,"displayOrder":)" + std::to_string(i) + R"(,"updatedAt":"2024-0)" +
           std::to_string(1 + i % 9) + R"(-1)" + std::to_string(i % 10) + R"(T10:00:00Z",)" +
           R"("cover":")" + origin + "/demo-art/lantern-keep/cover.svg" +
           R"(","versionsNewestFirst":[")" + version + R"(","0.9"],"releaseDate":)" +
           std::to_string(1600000000 + i * 3600) + R"(,"rating":{"avg":)" +
           std::to_string(1 + i % 5) + R"(,"ratingCount":)" + std::to_string(i % 11) +
           R"(,"reviewCount":0}})";
  }
  return out + "]}";
}

// Builds the launcher's index of installed games, with install paths under the given home folder.
std::string index_json(const std::string& home) {
  std::string out = "[";
  for (int i = 0; i < kGames; ++i) {
    const std::string slug = i == 0 ? kUpdating : "game-" + std::to_string(i);
    // The formula for the other games must stay equal to the one in library_json. If the two
    // drifted apart, more cards than game 0 would differ from their installed version, and the
    // measured view would change.
    const std::string version = i == 0 ? "1.1.0" : "1.0." + std::to_string(i % 7);
    out += (i ? "," : "");
    out += R"({"slug":")" + slug + R"(","installPath":")" + home + "/games/" + slug +
           R"(","version":")" + version + R"(","platform":"pc"})";
  }
  return out + "]";
}

// Runs in the page: `runs` navigations to the Library and as many insertions of
// its final markup, each ended by a forced layout; answers both lists in ms.
constexpr char kDrawScript[] = R"JS(
  const [runs, done] = arguments;
  const ma = document.getElementById("ma");
  const nav = (id) => document.querySelector('.nav-item[data-nav="' + id + '"]').click();
  const view = [], floor = [];
  for (let r = 0; r < runs; r++) {
    nav("downloads"); void ma.offsetHeight;
    let t0 = performance.now();
    nav("library"); void ma.offsetHeight;
    view.push(performance.now() - t0);
    const markup = ma.innerHTML;
    nav("downloads"); void ma.offsetHeight;
    t0 = performance.now();
    ma.innerHTML = markup; void ma.offsetHeight;
    floor.push(performance.now() - t0);
  }
  nav("library");
  done(JSON.stringify({ view, floor, cards: ma.querySelectorAll(".cv").length }));
)JS";

// Sends 1,000 progress events through the page's event entry point.
constexpr char kProgressScript[] = R"JS(
  const [slug, done] = arguments;
  const shell = window.__BRINDLEMOTH__;
  const total = 2 * 1024 * 1024 * 1024;
  const t0 = performance.now();
  for (let i = 1; i <= 1000; i++) {
    shell.__emit("install-progress", { slug, platform: "pc", done: i * 2147483, total, label: "" });
  }
  const ms = performance.now() - t0;
  const bar = document.querySelector('[data-prog="' + slug + '"]');
  done(JSON.stringify({ ms, width: bar ? bar.style.width : "" }));
)JS";

// Takes its own copy because sorting reorders it. The list must not be empty. An odd count gives
// the true middle (7 values: index 3), an even one the upper of the two middle values (4 values:
// index 2).
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<double> numbers(const bm::json::Value& list) {
  std::vector<double> out;
  for (const bm::json::Value& v : list.as_array()) out.push_back(v.as_double());
  return out;
}

// Polls the page up to 600 times with 100 ms between tries, so it gives up after about a minute
// plus the time of the scripts. A script that fails counts as "not yet", which lets a caller start
// waiting while the page is still reloading.
bool wait_for(Launcher& app, const std::string& condition) {
  for (int i = 0; i < 600; ++i) {
    // The condition must be a single JavaScript expression. The double negation turns a found
    // element into plain true, which is what the comparison of the dumped value expects.
    auto v = app.script("return !!(" + condition + ");");
    if (v.ok() && v->dump() == "true") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The service is declared before the launcher, so it is destroyed after it and stays up for as
// long as the window runs. Index and scripted answer are put in place after the sign-in, and the
// reload then brings up the large library.
TEST(ViewsBench, LibraryDrawAndProgressEvents) {
  const char* env = std::getenv("BM_BENCH_RUNS");
  // The default is odd, so the median is a value that was really measured.
  const int runs = env ? std::atoi(env) : 7;
  devserver::DevServer service({});
  devserver::add_all_routes(service);
  ASSERT_TRUE(service.start());
  // The updating game's download trickles, so its install stays running.
  devserver::DownloadKnob slow;
  slow.chunk = 1;
  slow.chunk_delay_ms = 1000;
  // Has to be set before the update is started further down, as the progress runs need that
  // install still under way.
  devserver::release_store(service).set_knob("SaltmarshLetters.exe", slow);

  Launcher app({.service_origin = service.origin()});
  ASSERT_OK(app.start());
  bm::e2e::sign_in(app, service.origin());
  // The temporary stream closes at the end of this statement, so the index is written out before
  // the reload.
  std::ofstream(app.app_data_dir() + "/installed.json") << index_json(app.home());
  service.script(std::string(devserver::kApiPrefix) + "/library",
                 devserver::Scripted{200, "", library_json(service.origin())});
  ASSERT_OK(app.script("location.reload(); return true;"));
  // A card of the scripted library: the page before the reload shows the demo's games only.
  ASSERT_TRUE(wait_for(app, "document.querySelector('.cv[data-slug^=\"game-\"]')"));
  // One script call does the whole series of draws, two timed layouts of 1,000 cards per run, so
  // it gets ten minutes.
  ASSERT_OK(app.driver().set_script_timeout(600000));

  // The script's arguments travel as a JSON array, [7] by default. The driver adds the callback
  // that the script takes as its last argument, done.
  auto args = bm::json::parse("[" + std::to_string(runs) + "]");
  auto drawn = app.driver().execute_async(kDrawScript, *args);
  ASSERT_OK(drawn);
  // The script answers with JSON text, so the string it returned is parsed once more here.
  auto draw = bm::json::parse(drawn->as_string());
  ASSERT_OK(draw);
  // A time only counts if the full library was drawn. With fewer cards the view would look faster
  // than it is.
  ASSERT_EQ(draw->find("cards")->as_double(), kGames) << drawn->as_string();
  const double view = median(numbers(*draw->find("view")));
  const double floor = median(numbers(*draw->find("floor")));

  // Start the update of the real game from its card, then stream progress at it.
  ASSERT_OK(app.script(std::string("document.querySelector('.cv[data-slug=\"") + kUpdating +
                       "\"] [data-update]').click(); return true;"));
  // The progress script reads the bar's width at its end, so the bar must exist before the first
  // event is sent.
  ASSERT_TRUE(
      wait_for(app, std::string("document.querySelector('[data-prog=\"") + kUpdating + "\"]')"));
  std::vector<double> per_event;
  auto slug = bm::json::parse(std::string("[\"") + kUpdating + "\"]");
  for (int r = 0; r < runs; ++r) {
    auto sent = app.driver().execute_async(kProgressScript, *slug);
    ASSERT_OK(sent);
    auto p = bm::json::parse(sent->as_string());
    ASSERT_OK(p);
    // Proves that the events reached the bar. The last one reports 1000 * 2147483 = 2147483000 of
    // 2147483648 bytes, about 99.99997 %, so the expected text relies on the page rounding the
    // width.
    ASSERT_EQ(p->find("width")->as_string(), "100%") << sent->as_string();
    // The script times 1,000 events together, so dividing by 1,000 gives ms per event: 150 ms in
    // total is 0.15 ms each.
    per_event.push_back(p->find("ms")->as_double() / 1000);
  }
  // The slowed download would otherwise still be running after the last measurement.
  app.invoke("cancel_install", std::string(R"({"slug":")") + kUpdating + R"(","platform":"pc"})");

  // The goals are only printed for comparison; missing one does not fail the test.
  std::printf("views_bench: Library view with %d installed games, real window, %d runs, medians\n",
              kGames, runs);
  std::printf("  Library view draw (navigation to first layout) %8.1f ms\n", view);
  std::printf("  floor: final markup inserted, one layout       %8.1f ms\n", floor);
  std::printf("  ratio view / floor                             %8.3f   (goal: at most 1.500)\n",
              view / floor);
  std::printf("  progress event, script time                    %8.4f ms (goal: under 0.2)\n",
              median(per_event));
}

constexpr int kManyGames = 3000;
constexpr int kShots = 10000;

// 3,000 games, new ones first; the first has 10,000 screenshots.
std::string many_games_json(const std::string& origin) {
  // Every tenth game gets a release date counted back from the current time, so it is about a day
  // old whenever the bench runs. Game 0 is 86,400 seconds old and game 10 ten seconds older, while
  // game 3 gets the fixed 1600000003.
  const long now = static_cast<long>(std::time(nullptr));
  std::string shots;
  // The n in the query makes each address distinct, so the 10,000 entries are not repeats of one
  // URL.
  for (int i = 0; i < kShots; ++i)
    shots += (i ? ",\"" : "\"") + origin +
             "/demo-art/lantern-keep/shot-1.svg?n=" + std::to_string(i) + "\"";
  std::string out = R"({"tier":2,"games":[)";
  for (int i = 0; i < kManyGames; ++i) {
    const std::string slug = "game-" + std::to_string(i);
    out += (i ? "," : "");
    out += R"({"slug":")" + slug + R"(","title":"Game number )" + std::to_string(i) +
           R"(","requiredTier":1,"version":"1.0.0","distribution":"file","unlocked":true,)" +
           R"("platform":"pc","platforms":{"pc":true},"completed":true,"isNtr":)" +
           (i % 2 ? "true" : "false") + R"(,"ntrLevel":)" + (i % 2 ? "1" : "0") +
           R"(,"displayOrder":)" + std::to_string(i) + R"(,"updatedAt":"2024-01-01T10:00:00Z",)" +
           R"("cover":")" + origin + "/demo-art/lantern-keep/cover.svg" +
           R"(","versionsNewestFirst":["1.0.0"],"releaseDate":)" +
           std::to_string(i % 10 ? 1600000000 + i : now - 86400 - i) +
           (i == 0 ? R"(,"screenshots":[)" + shots + "]" : std::string()) + "}";
  }
  return out + "]}";
}

// Runs in the page: the script time of one action, to the end of the layout
// that follows the redraw it asked for (redraws wait for the end of the task).
constexpr char kActionScript[] = R"JS(
  const [action, done] = arguments;
  const ma = document.getElementById("ma");
  const shell = window.__BRINDLEMOTH__;
  const run = {
    install: () => document.querySelector('.cv[data-slug="game-3"] .pill').click(),
    store: () => shell.__emit("game-exited", { slug: "game-3", platform: "pc" }),
    open: () => document.querySelector('.cv[data-slug="game-0"]').click(),
  }[action];
  const t0 = performance.now();
  run();
  Promise.resolve().then(() => {
    void ma.offsetHeight;
    done(JSON.stringify({ ms: performance.now() - t0, nodes: ma.getElementsByTagName("*").length }));
  });
)JS";

// Runs one action of kActionScript, which must be "install", "store" or "open", and returns its
// time in ms, layout included. If nodes is given, it receives the number of elements below the
// main area after that layout. When the script call fails the result is -1 and nodes keeps its
// value.
double action_ms(Launcher& app, const std::string& action, double* nodes = nullptr) {
  auto args = bm::json::parse("[\"" + action + "\"]");
  auto r = app.driver().execute_async(kActionScript, *args);
  if (!r.ok()) return -1;
  auto v = bm::json::parse(r->as_string());
  if (nodes) *nodes = v->find("nodes")->as_double();
  return v->find("ms")->as_double();
}

TEST(ViewsBench, ScriptTimeOfActionsWithManyGames) {
  devserver::DevServer service({});
  devserver::add_all_routes(service);
  ASSERT_TRUE(service.start());
  Launcher app({.service_origin = service.origin()});
  ASSERT_OK(app.start());
  bm::e2e::sign_in(app, service.origin());
  app.invoke("cancel_install", R"({"slug":"game-3","platform":"pc"})");
  service.script(std::string(devserver::kApiPrefix) + "/library",
                 devserver::Scripted{200, "", many_games_json(service.origin())});
  ASSERT_OK(app.script("location.reload(); return true;"));
  // The reload lands on a page that shows game 0, and the store measurements below start from
  // there without navigating.
  ASSERT_TRUE(wait_for(app, "document.querySelector('.cv[data-slug=\"game-0\"]')"));
  // Only clicks the tab. Callers wait for a card of the new page themselves before they measure.
  auto nav = [&](const std::string& tab) {
    return app.script("document.querySelector('.nav-item[data-nav=\"" + tab +
                      "\"]').click(); return true;");
  };
  // Store changes that draw nothing new on Home: one game's exit, redrawn.
  std::vector<double> store_ms, install_ms, open_ms;
  double home_nodes = 0, detail_nodes = 0;
  // Must come before the loop below, whose first step leaves Home. Each call overwrites the node
  // count, so the last one is printed.
  for (int r = 0; r < 5; ++r) store_ms.push_back(action_ms(app, "store", &home_nodes));
  // Each round goes Browse, install, cancel, Home, open. The opened game page is left again by the
  // next round's click on Browse.
  for (int r = 0; r < 5; ++r) {
    ASSERT_OK(nav("browse"));
    ASSERT_TRUE(wait_for(app, "document.querySelector('.cv[data-slug=\"game-3\"] .pill')"));
    install_ms.push_back(action_ms(app, "install"));
    app.invoke("cancel_install", R"({"slug":"game-3","platform":"pc"})");
    // The next round's press must find a card that is not installing, or it would time a different
    // action. The wait lets the page catch up with the cancel.
    ASSERT_TRUE(
        wait_for(app, "!document.querySelector('.cv[data-slug=\"game-3\"] .pill-installing')"));
    ASSERT_OK(nav("home"));
    ASSERT_TRUE(wait_for(app, "document.querySelector('.cv[data-slug=\"game-0\"]')"));
    open_ms.push_back(action_ms(app, "open", &detail_nodes));
  }
  // Each median is the third of five sorted values. As in the first test, the goals are printed
  // and not asserted.
  std::printf("views_bench: script time of one action with %d games, real window, medians\n",
              kManyGames);
  std::printf("  store change on Home (%5.0f nodes)               %8.1f ms (goal: under 50)\n",
              home_nodes, median(store_ms));
  std::printf("  Install press on Browse                        %8.1f ms (goal: under 50)\n",
              median(install_ms));
  std::printf("  opening a game of %d screenshots (%5.0f nodes) %8.1f ms (goal: under 50)\n",
              kShots, detail_nodes, median(open_ms));
}

}  // namespace
