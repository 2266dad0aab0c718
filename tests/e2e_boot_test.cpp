// A member's first start and the next one, in the real window against the
// local publisher service: the pairing screen, the publisher's page opened in
// the member's browser (a stand-in registered for http and https), "Approve",
// and the shell with the demo library; then a restart straight into the shell.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "devserver/dev_server.h"
#include "launcher_fixture.h"
#include "service_fixture.h"
#include "platform/http.h"
#include "devserver/routes.h"
#include "service/test_keyring.h"
#include "devserver/session_routes.h"

namespace bm::e2e {
namespace {

using Clock = std::chrono::steady_clock;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class E2eBoot : public ServiceTest {
 protected:
  static std::string text_of(Launcher& app, const std::string& selector) {
    Result<json::Value> v = app.script(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;",
        json::Value(json::Array{json::Value(selector)}));
    return v.ok() && v->is_string() ? v->as_string() : "<none>";
  }

  // The games of the demo library the account's tier does not unlock.
  static int locked_games(Launcher& app) {
    Answer a = app.invoke("get_library", R"({"platform":"pc"})");
    int locked = 0;
    if (!a.ok || !a.value.is_array()) return -1;
    for (const json::Value& g : a.value.as_array()) {
      const json::Value* unlocked = g.find("unlocked");
      if (unlocked && unlocked->is_bool() && !unlocked->as_bool()) ++locked;
    }
    return locked;
  }
};

TEST_F(E2eBoot, NewMemberPairsInTheBrowserAndComesBackStraightToTheShell) {
  Launcher app(options());
  const std::string opened = app.home() + "/opened-addresses";
  register_stand_in_browser(app, opened);
  ASSERT_OK(app.start());

  ASSERT_OK(app.wait_until("document.querySelector('#pair')"));
  EXPECT_EQ(text_of(app, ".login h1"), "Brindlemoth Launcher");
  ASSERT_OK(app.screenshot("e2e-boot-pairing"));

  ASSERT_OK(app.click("#pair"));
  ASSERT_OK(app.wait_until("document.querySelector('.login-wait')"));
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (read_text(opened).empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string address = read_text(opened);
  ASSERT_FALSE(address.empty()) << "the browser was not asked to open the pairing page";
  address = address.substr(0, address.find('\n'));
  const std::string prefix = service_.origin() + "/?zrk_pair=";
  ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
  const std::string code = address.substr(prefix.size());
  ASSERT_OK(app.screenshot("e2e-boot-waiting"));

  // What the member does in the browser: the page, then its "Approve" button.
  Result<http::Response> pairing_page = http::send(http::Request::get(address));
  ASSERT_OK(pairing_page);
  ASSERT_NE(pairing_page->body.find(">Approve<"), std::string::npos) << pairing_page->body;
  http::Request approve = http::Request::post_empty(service_.origin() + devserver::kApprovePath);
  approve.body = "code=" + http::form_encode(code);
  approve.content_type = "application/x-www-form-urlencoded";
  ASSERT_OK(http::send(approve));

  // The waiting screen polls, sees the link and reloads into the shell.
  ASSERT_OK(app.wait_until("document.querySelector('.app-shell .nav-item.active')"));
  EXPECT_EQ(text_of(app, ".account-name"), "Demo Member");
  EXPECT_EQ(text_of(app, "#tier-chip"), "$2 tier");
  EXPECT_EQ(text_of(app, ".nav-item.active .nav-label"), "Home");
  const int locked = locked_games(app);
  ASSERT_GT(locked, 1) << "the demo library should hold locked games";
  EXPECT_EQ(text_of(app, "#upgrade-btn"),
            "🔒 " + std::to_string(locked) + " games locked — upgrade →");
  Result<json::Value> stored = app.script("return localStorage.getItem('zrk_pair_code');");
  ASSERT_OK(stored);
  EXPECT_TRUE(stored->is_null());
  ASSERT_OK(app.screenshot("e2e-boot-shell"));

  // The next start restores the sign-in: no pairing screen, the shell at once.
  ASSERT_OK(app.restart());
  ASSERT_OK(app.wait_until("document.querySelector('.app-shell, .login')"));
  ASSERT_OK(app.wait_until("document.querySelector('.app-shell .nav-item.active')"));
  EXPECT_EQ(text_of(app, ".login"), "<none>");
  EXPECT_EQ(text_of(app, ".account-name"), "Demo Member");
  ASSERT_OK(app.screenshot("e2e-boot-second-start"));
}

// A browser that will not start (as a Chromium-family one as root, with its
// sandbox on): the address of the page it was asked for shows on the
// launcher's standard error, each time the page is asked for.
TEST_F(E2eBoot, ThePairingPageAddressShowsOnStandardErrorWhereNoBrowserOpensIt) {
  LaunchOptions launch = options();
  launch.keep_log = true;
  Launcher app(launch);
  const std::string asked = app.home() + "/asked-addresses";
  register_stand_in_browser(app, asked,
                            "echo 'Running as root without --no-sandbox is not supported.' >&2\n"
                            "exit 1\n");
  ASSERT_OK(app.start());
  ASSERT_OK(app.wait_until("document.querySelector('#pair')"));
  ASSERT_OK(app.click("#pair"));
  ASSERT_OK(app.wait_until("document.querySelector('#reopen')"));
  Result<json::Value> code = app.script("return localStorage.getItem('zrk_pair_code');");
  ASSERT_OK(code);
  ASSERT_TRUE(code->is_string());
  const std::string line =
      "Pairing page: " + service_.origin() + "/?zrk_pair=" + code->as_string() + "\n";
  auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(app.log(), line), 1u) << app.log();

  ASSERT_OK(app.click("#reopen"));
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (count(read_text(asked), "zrk_pair=") < 2 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(count(read_text(asked), "zrk_pair=" + code->as_string() + "\n"), 2u)
      << read_text(asked);
  EXPECT_EQ(count(app.log(), line), 2u) << app.log();
  // Other addresses the page opens are not written out.
  Answer other =
      app.invoke("plugin:opener|open_url", R"({"url":"https://example.org/?zrk_pair=x"})");
  EXPECT_TRUE(other.ok) << other.error;
  EXPECT_EQ(count(app.log(), "Pairing page:"), 2u) << app.log();
}

}  // namespace
}  // namespace bm::e2e
