// The end-to-end harness: the real program in a real window (Xvfb), driven
// through WebKitWebDriver, called exactly as the interface calls it.
//
// Usage (one e2e_<area>_test.cpp per area, added to SOURCES in tests/CMakeLists.txt):
//
//   #include "launcher_fixture.h"
//
//   TEST(E2eLibrary, Something) {
//     devserver::DevServer service({});          // optional: a local publisher service
//     devserver::add_all_routes(service);        //   in-process, on a free port
//     ASSERT_TRUE(service.start());
//     bm::e2e::Launcher app({.service_origin = service.origin()});
//     ASSERT_OK(app.start());                    // driver + program, bridge ready
//     auto a = app.invoke("installed_records");  // args as JSON text, default "{}"
//     ASSERT_TRUE(a.ok) << a.error;              // a.value: the JSON answer (null for none)
//     ASSERT_OK(app.listen("install-progress")); // collects payloads in the page
//     app.invoke("install_game", R"({"slug":"g","platform":"pc","installDir":"/x"})");
//     auto events = app.wait_for_events("install-progress", 1);  // json::Value payloads
//   }
//
// Each Launcher has its own temporary home (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME under it), its own application identifier (so tests run in
// parallel), BRINDLEMOTH_AUTOMATION=1 and, when given, BRINDLEMOTH_SERVICE_ORIGIN.
// `app.app_data_dir()` is the program's data directory (installed.json lives
// there); `app.home()` is a scratch folder the test may fill. The destructor
// ends the session, the program and the driver, and removes the home.
// Run under `./run test` (or BM_BUILD_DIR=... ./run test -R E2e...), which provides
// the X server, the D-Bus session and the unlocked keyring.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "service/test_keyring.h"
#include "webdriver.h"

// Asserts that a Result or Status is ok, printing its error otherwise.
#ifndef ASSERT_OK
#define ASSERT_OK(expr)                                       \
  do {                                                        \
    auto bm_assert_ok_ = (expr);                              \
    ASSERT_TRUE(bm_assert_ok_.ok()) << bm_assert_ok_.error(); \
  } while (0)
#endif

namespace bm::e2e {

// The build folder the programs under test come from.
std::string build_dir();

struct LaunchOptions {
  std::string service_origin = {};                            // empty: the built-in origin
  std::vector<std::pair<std::string, std::string>> env = {};  // more variables for the program
  bool keep_log = false;  // the program's standard error goes to `log()`, not the test's
  // The test starts the program itself and the driver attaches to it, so that
  // a new session can take over after the page's web process ended (WebKit
  // then ends the session) without the program ending.
  bool attach = false;
};

// What a command answered through window.__BRINDLEMOTH__.invoke.
struct Answer {
  bool ok = false;
  json::Value value;  // on success, keys in the order the program wrote them
  std::string error;  // on failure: the rejection's text
};

struct WindowSize {
  int width = 0;
  int height = 0;
};

class Launcher {
 public:
  explicit Launcher(LaunchOptions options = {});
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // Starts WebKitWebDriver and, through a new session, the program; returns
  // once the page's bridge answers.
  Status start();
  // Starts only WebKitWebDriver; `session_capabilities()` then starts the program
  // through driver().new_session, for callers that time the program's start.
  Status start_driver();
  json::Value session_capabilities() const;

  // With `attach`: a new session on the running program, once its page answers.
  Status attach_again();

  // Closes the program (ending the session) and starts it again with the same
  // home and identifier, as a member restarting the launcher would.
  Status restart();

  // Calls a command (or "plugin:..." operation); `args_json` is the argument object.
  Answer invoke(const std::string& cmd, const std::string& args_json = "{}");

  // Subscribes in the page; the payloads of `event` pile up until read.
  Status listen(const std::string& event);
  // The payloads collected so far.
  std::vector<json::Value> events(const std::string& event);
  // Waits until at least `count` payloads arrived (or the time is up) and answers them.
  std::vector<json::Value> wait_for_events(const std::string& event, size_t count,
                                           int timeout_ms = 15000);

  // Runs a script in the page; `args` is a JSON array. The driver does not keep
  // the key order of objects it returns: return JSON.stringify(...) where it matters.
  Result<json::Value> script(const std::string& js, json::Value args = json::Value::array());
  // Runs `js` again until its value, as compact JSON text, is `want` (or the
  // time is up), and answers the last value.
  Result<json::Value> script_until(const std::string& js, const std::string& want,
                                   int timeout_ms = 15000);

  // Waits until the script expression `condition` holds in the page (checked
  // every 50 ms; a reload meanwhile fails single checks, not the wait).
  Status wait_until(const std::string& condition, int timeout_ms = 60000);

  // A member's input, synthesised by the driver as real events in the window.
  // Each waits until `selector` names a shown element. A click lands on the
  // element's centre and is tried again while something else, such as a
  // dialog still fading out, covers that point.
  Status click(const std::string& selector, int timeout_ms = 30000);
  // Moves the pointer onto the element's centre, as a hand would (in steps).
  // (The driver's wheel turns nothing in this window: tests scroll by keyboard.)
  Status hover(const std::string& selector);
  // Moves onto the element's centre, then presses and releases the button there.
  Status pointer_click(const std::string& selector);
  // The same, with the button held down for `hold_ms` before it is released.
  Status press_and_hold(const std::string& selector, int hold_ms);
  // Presses and releases `key` (see webdriver.h's `key`), with `modifier` held.
  Status press(const std::string& key, const std::string& modifier = "");
  // Types `text` into the element: focused as by a click, then key by key.
  Status type_into(const std::string& selector, const std::string& text);

  Result<std::string> title();
  Result<std::string> url();
  Result<WindowSize> window_size();
  Result<size_t> window_count();

  // Saves a PNG of the page as <build>/screenshots/<name>.png, for people to look at.
  Status screenshot(const std::string& name);

  // Starts the program once more with the same environment and `args`, and
  // answers its exit status (it should hand over to the running one and exit)
  // once the running one has taken the hand-over.
  Result<int> launch_again(const std::vector<std::string>& args = {});

  // What the program wrote on standard error (with `keep_log`), and the driver beside it.
  std::string log() const;

  // The program's process (found by its identifier, in its environment), or -1.
  pid_t program_pid() const;
  // Its visible window, as xdotool names it ("" when none is found).
  std::string window_id() const;

  // The web processes drawing the program's page (WebKit starts them as its children).
  std::vector<pid_t> web_processes() const;

  const std::string& home() const { return home_; }
  const std::string& data_home() const { return data_home_; }
  const std::string& app_id() const { return app_id_; }
  std::string app_data_dir() const { return data_home_ + "/" + app_id_; }
  std::string binary() const;
  WebDriver& driver() { return *driver_; }

 private:
  std::vector<std::string> environment() const;
  Status start_driver(const std::vector<std::string>& args);
  Status start_attached();
  Status start_in_driver();
  bool program_serves_inspector() const;
  Status new_session();
  Status wait_for_bridge();
  Result<std::string> shown_element(const std::string& selector, int timeout_ms = 30000);
  Status pointer(const std::string& selector, bool press, int hold_ms = 0);

  LaunchOptions options_;
  // Each program gets a Secret Service of its own unless the test names a bus:
  // parallel tests would otherwise restore, and sign out, each other's session.
  std::unique_ptr<bm::testing::PrivateKeyring> keyring_;
  std::string root_;  // temporary folder holding home_
  std::string home_;
  std::string data_home_;
  std::string app_id_;
  pid_t driver_pid_ = -1;
  pid_t program_pid_ = -1;  // with `attach`: the program, leading its own process group
  WebDriver* driver_ = nullptr;
};

}  // namespace bm::e2e
