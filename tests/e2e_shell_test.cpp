// The window, the bridge and the single instance, seen from the page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/font_stacks.h"
#include "devserver/dev_server.h"
#include "devserver/routes.h"
#include "launcher_fixture.h"
#include "platform/font_families.h"

namespace bm::e2e {
namespace {

TEST(E2eShell, WindowTitleSizeAndMinimum) {
  Launcher app;
  ASSERT_OK(app.start());
  auto title = app.title();
  ASSERT_OK(title);
  EXPECT_EQ(*title, "Brindlemoth Launcher");
  auto inner = app.script("return [window.innerWidth, window.innerHeight];");
  ASSERT_OK(inner);
  EXPECT_EQ(inner->dump(), "[1380,880]");

  // Asked to shrink below the minimum, the window stops at 1080 x 720.
  ASSERT_OK(app.driver().set_window_rect(800, 500));
  inner = app.script_until("return [window.innerWidth, window.innerHeight];", "[1080,720]");
  ASSERT_OK(inner);
  EXPECT_EQ(inner->dump(), "[1080,720]");
  auto size = app.window_size();
  ASSERT_OK(size);
  EXPECT_GE(size->width, 1080);
  EXPECT_GE(size->height, 720);
}

// The page's text uses the stacks as this machine can show them: the
// families it has, then the generic ones.
TEST(E2eShell, FontStacksNameOnlyInstalledFamilies) {
  Launcher app;
  ASSERT_OK(app.start());
  auto shown = app.script(
      "const root = getComputedStyle(document.documentElement);"
      "return [...['--font-ui', '--font-display', '--font-mono'].map("
      "  (p) => root.getPropertyValue(p).trim()), getComputedStyle(document.body).fontFamily];");
  ASSERT_OK(shown);
  ASSERT_TRUE(shown->is_array() && shown->size() == 4) << shown->dump();
  const auto& values = shown->as_array();
  const auto& stacks = font_stacks();
  for (size_t i = 0; i < stacks.size(); ++i)
    EXPECT_EQ(values[i].as_string(), resolved_font_stack(stacks[i], font_family_installed))
        << stacks[i].property;
  EXPECT_EQ(values[3].as_string(), resolved_font_stack(stacks[0], font_family_installed));
}

TEST(E2eShell, CommandsAnswerThroughTheBridge) {
  Launcher app;
  ASSERT_OK(app.start());
  Answer a = app.invoke("os_platform");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), "\"pc\"");

  a = app.invoke("clear_apk_cache");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());

  struct Case {
    const char* cmd;
    const char* args;
    const char* error;
  } failures[] = {
      {"Install_game", "{}", "Command Install_game not found"},
      {"install_game ", "{}", "Command install_game  not found"},
      {"get_reviews", "{}",
       "invalid args `slug` for command `get_reviews`: command get_reviews missing required key "
       "slug"},
      {"get_library", R"({"platform":7})",
       "invalid args `platform` for command `get_library`: invalid type: integer `7`, expected a "
       "string"},
      {"plugin:updater|check", "{}",
       "plugin:updater|check not allowed on window \"main\" for app://localhost"},
      {"plugin:opener|open_url", R"({"url":"file:///etc/passwd"})",
       "Not allowed to open url file:///etc/passwd"},
      {"plugin:window|title", "{}", "plugin:window|title is not supported on this platform"},
  };
  for (const Case& c : failures) {
    a = app.invoke(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd;
    EXPECT_EQ(a.error, c.error) << c.cmd;
  }

  a = app.invoke("plugin:app|version");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), "\"0.8.14\"");
  a = app.invoke("plugin:app|name");
  EXPECT_EQ(a.value.dump(), "\"BrindlemothLauncher\"");

  // An asynchronous command with a missing argument answers from its task.
  a = app.invoke("pair_check", "{}");
  EXPECT_EQ(a.error,
            "invalid args `code` for command `pair_check`: command pair_check missing required "
            "key code");

  // A byte payload reaches the dispatcher as such.
  auto bytes = app.driver().execute_async(R"JS(
    const done = arguments[0];
    window.__BRINDLEMOTH__.invoke("discard_partial", new Uint8Array([1, 2])).then(done, done);
  )JS");
  ASSERT_OK(bytes);
  EXPECT_EQ(bytes->dump(),
            json::Value("invalid args `installDir` for command `discard_partial`: "
                        "command discard_partial expected a value for key installDir but "
                        "the IPC call used a bytes payload")
                .dump());
}

// A call reaches the native side while the script that made it still runs
// (as the boot's first calls do while the first frame is being made), and
// calls made together are handled in the order they were made.
TEST(E2eShell, CallsLeaveThePageAtOnceAndInOrder) {
  devserver::DevServer service({});
  devserver::add_all_routes(service);
  ASSERT_TRUE(service.start());
  Launcher app({.service_origin = service.origin()});
  ASSERT_OK(app.start());
  auto started = [&service] {
    for (const devserver::LoggedRequest& r : service.requests())
      if (r.path.ends_with("/session/start")) return true;
    return false;
  };
  ASSERT_FALSE(started());

  // The page's script calls, then keeps its thread busy for a while.
  std::atomic<bool> returned = false;
  std::thread page([&] {
    auto r = app.script(R"JS(
      window.__BRINDLEMOTH__.invoke("pair_begin");
      const until = Date.now() + 6000;
      while (Date.now() < until) {}
      return null;
    )JS");
    EXPECT_TRUE(r.ok()) << r.error();
    returned = true;
  });
  bool seen_while_busy = false;
  while (!returned && !seen_while_busy) {
    seen_while_busy = started();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  page.join();
  EXPECT_TRUE(seen_while_busy) << "the call left the page only after its script returned";

  auto order = app.driver().execute_async(R"JS(
    const done = arguments[0];
    const bridge = window.__BRINDLEMOTH__;
    const seen = [];
    const calls = [];
    for (let i = 0; i < 20; i++) {
      const cmd = i % 3 === 1 ? "no_such_command" : "os_platform";
      calls.push(bridge.invoke(cmd).then(() => seen.push(i), () => seen.push(i)));
    }
    Promise.all(calls).then(() => done(seen.join(" ")));
  )JS");
  ASSERT_OK(order);
  EXPECT_EQ(order->as_string(), "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19");
}

TEST(E2eShell, PageGlobalsAndPersistentStorage) {
  Launcher app;
  ASSERT_OK(app.start());
  auto v = app.script(R"JS(return [
      window.__BRINDLEMOTH__.defaultInstallRoot,
      window.__BRINDLEMOTH__.siteUrl,
      window.__BRINDLEMOTH__.convertFileSrc("g/images/a b.png", "sprite"),
      location.href]; )JS");
  ASSERT_OK(v);
  json::Array want = {json::Value(app.home() + "/BrindlemothGames"),
                      json::Value("https://brindlemoth.example"),
                      json::Value("sprite://localhost/g%2Fimages%2Fa%20b.png"),
                      json::Value("app://localhost/index.html")};
  EXPECT_EQ(v->dump(), json::Value(want).dump());

  // The interface's files come from the embedded table; unknown paths get the document.
  auto fetched = app.driver().execute_async(R"JS(
    const done = arguments[0];
    Promise.all(["/no-such-file.js", "/index", "/live2dcubismcore.min.js"].map(
        (p) => fetch(p).then((r) => r.text().then((t) => [r.status,
                                                          r.headers.get("content-type"),
                                                          t.includes("<div id=\"app\">")]))))
      .then(done, (e) => done(String(e)));
  )JS");
  ASSERT_OK(fetched);
  EXPECT_EQ(fetched->dump(),
            R"([[200,"text/html",true],[200,"text/html",true],[200,"text/javascript",false]])");

  // The registration for deep links is in the user's applications folder.
  std::ifstream entry(app.data_home() + "/applications/" + app.app_id() + ".desktop");
  std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("MimeType=x-scheme-handler/brindlemoth;"), std::string::npos) << text;
  EXPECT_NE(text.find("Exec=\"" + app.binary()), std::string::npos) << text;

  // Local storage survives a restart of the program.
  ASSERT_OK(app.script("localStorage.setItem('zrk_pair_code', 'K-1'); return true;"));
  ASSERT_OK(app.restart());
  auto kept = app.script("return localStorage.getItem('zrk_pair_code');");
  ASSERT_OK(kept);
  EXPECT_EQ(kept->dump(), "\"K-1\"");
}

TEST(E2eShell, SecondLaunchHandsOverAndDeepLinksWakeThePage) {
  Launcher app;
  ASSERT_OK(app.start());
  ASSERT_OK(app.listen("pair-deep-link"));

  auto status = app.launch_again({"--some-option", "/tmp"});
  ASSERT_OK(status);
  EXPECT_EQ(*status, 0);
  auto windows = app.window_count();
  ASSERT_OK(windows);
  EXPECT_EQ(*windows, 1u);
  EXPECT_TRUE(app.events("pair-deep-link").empty());

  status = app.launch_again({"brindlemoth://paired?code=ABC"});
  ASSERT_OK(status);
  EXPECT_EQ(*status, 0);
  auto events = app.wait_for_events("pair-deep-link", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].is_null());

  // Two links in one launch: one notice. The program sends its notices
  // while it takes the hand-over, and launch_again returns after that: an
  // answer asked then reaches the page after every notice.
  status = app.launch_again({"brindlemoth:a", "brindlemoth:b"});
  ASSERT_OK(status);
  ASSERT_TRUE(app.invoke("os_platform").ok);
  EXPECT_EQ(app.events("pair-deep-link").size(), 2u);
  windows = app.window_count();
  ASSERT_OK(windows);
  EXPECT_EQ(*windows, 1u);
}

TEST(E2eShell, TheViewStaysOnItsOwnOrigin) {
  Launcher app;
  ASSERT_OK(app.start());
  // The page asks to leave, and then, from a timer that runs after the
  // navigation has started, makes one round trip through the bridge. The
  // program takes the two requests in turn, so by the answer it has decided
  // on the navigation, and one it let through is loading, which the driver's
  // next command waits for.
  constexpr char kLeave[] = R"JS(
    const [target, done] = arguments;
    location.href = target;
    setTimeout(() => window.__BRINDLEMOTH__.invoke("os_platform").then(done, done), 0);
  )JS";
  for (const char* target : {"file:///etc/hostname", "https://127.0.0.1:9/", "data:text/html,x"}) {
    auto moved = app.driver().execute_async(kLeave, json::Value(json::Array{json::Value(target)}));
    ASSERT_OK(moved);
    EXPECT_EQ(moved->dump(), "\"pc\"") << target;
    auto url = app.url();
    ASSERT_OK(url);
    EXPECT_EQ(*url, "app://localhost/index.html") << target;
  }
  auto opened = app.script("return window.open('https://127.0.0.1:9/') === null;");
  ASSERT_OK(opened);
  EXPECT_EQ(opened->dump(), "true");
  auto windows = app.window_count();
  ASSERT_OK(windows);
  EXPECT_EQ(*windows, 1u);
  Answer a = app.invoke("os_platform");
  EXPECT_TRUE(a.ok) << a.error;

  // A frame cannot reach the message handler or the page's bridge object.
  auto framed = app.driver().execute_async(R"JS(
    const done = arguments[0];
    const f = document.createElement("iframe");
    f.srcdoc = "<p>x</p>";
    f.onload = () => done([typeof f.contentWindow.__BRINDLEMOTH__,
                           !!(f.contentWindow.webkit && f.contentWindow.webkit.messageHandlers &&
                              f.contentWindow.webkit.messageHandlers.bridge)]);
    document.body.appendChild(f);
  )JS");
  ASSERT_OK(framed);
  EXPECT_EQ(framed->dump(), R"(["undefined",false])");
}

}  // namespace
}  // namespace bm::e2e
