// The desktops members really have, in the real window: no keyring at all, a
// locked one that cannot ask for its password, and one whose unlock dialog
// waits for the member. The launcher says what stops it, never waits for
// ever, and its window keeps drawing and answering while the keyring asks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "devserver/dev_server.h"
#include "devserver/routes.h"
#include "devserver/session_routes.h"
#include "launcher_fixture.h"
#include "platform/credential_store.h"
#include "platform/http.h"
#include "service/session.h"
#include "service/test_keyring.h"
#include "sign_in.h"

namespace bm::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using bm::testing::Keyring;
using bm::testing::PrivateKeyring;

constexpr char kNoService[] =
    "The name org.freedesktop.secrets was not provided by any .service files";

class E2eKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    devserver::add_all_routes(service_);
    ASSERT_TRUE(service_.start());
  }

  LaunchOptions options(const PrivateKeyring& keyring) const {
    return {.service_origin = service_.origin(),
            .env = {{"DBUS_SESSION_BUS_ADDRESS", keyring.bus_address()}},
            .keep_log = true};
  }

  static std::string text_of(Launcher& app, const std::string& selector) {
    Result<json::Value> v = app.script(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;",
        json::Value(json::Array{json::Value(selector)}));
    return v.ok() && v->is_string() ? v->as_string() : "<none>";
  }

  // What the member does on the pairing page in the browser: "Approve". Answers
  // the token the service then hands over.
  std::string approve(const std::string& code) {
    http::Request approve = http::Request::post_empty(service_.origin() + devserver::kApprovePath);
    approve.body = "code=" + http::form_encode(code);
    approve.content_type = "application/x-www-form-urlencoded";
    EXPECT_TRUE(http::send(approve).ok());
    http::Request poll = http::Request::post_empty(service_.origin() + devserver::kApiPrefix +
                                                   std::string("/session/poll"));
    poll.body = R"({"code":")" + code + "\"}";
    poll.content_type = "application/json";
    Result<http::Response> answer = http::send(poll);
    if (!answer.ok()) return "";
    Result<json::Value> v = json::parse(answer->body);
    const json::Value* token = v.ok() ? v->find("token") : nullptr;
    return token && token->is_string() ? token->as_string() : "";
  }

  // Signs the running launcher in, shows the library, lets `change` happen to
  // the keyring, presses "Log out" for real and does what `then` does (the
  // keyring's dialog); answers once the log-in screen shows.
  template <typename Change, typename Then>
  void log_out_after(Launcher& app, Change change, Then then) {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_reload(app, service_.origin()));
    ASSERT_OK(app.wait_until("document.querySelector('.app-shell .nav-item.active')"));
    ASSERT_NO_FATAL_FAILURE(change());
    ASSERT_OK(app.click("#logout-btn"));
    ASSERT_NO_FATAL_FAILURE(then());
    ASSERT_OK(app.wait_until("document.querySelector('#pair')"));
  }

  // The start after a sign-out: the plain log-in screen, and nobody signed in.
  static void starts_signed_out(Launcher& app) {
    ASSERT_OK(app.restart());
    ASSERT_OK(app.wait_until("document.querySelector('#pair')"));
    EXPECT_EQ(text_of(app, "#keyring-problem"), "<none>");
    EXPECT_EQ(text_of(app, "#status"), "");
    EXPECT_EQ(text_of(app, ".app-shell"), "<none>");
    EXPECT_EQ(app.invoke("get_me").error, service::kNotLoggedIn);
  }

  static int sign_ins(const PrivateKeyring& keyring) {
    return keyring.items(service::kCredentialService, service::kCredentialAccount);
  }

  devserver::DevServer service_{devserver::Options{}};
};

TEST_F(E2eKeyring, ASignOutThatALockedKeyringCannotCarryOutStillSignsOut) {
  PrivateKeyring keyring;  // it cannot show a password dialog
  ASSERT_OK(keyring.start());
  Launcher app(options(keyring));
  ASSERT_OK(app.start());
  ASSERT_NO_FATAL_FAILURE(log_out_after(
      app, [&] { ASSERT_OK(keyring.lock()); }, [] {}));
  EXPECT_EQ(text_of(app, "#status"), service::kSignedOutKeptLocked);
  EXPECT_EQ(text_of(app, "#keyring-problem"), "<none>");
  ASSERT_OK(app.screenshot("e2e-keyring-sign-out-locked"));
  EXPECT_EQ(sign_ins(keyring), 1);
  ASSERT_NO_FATAL_FAILURE(starts_signed_out(app));
  EXPECT_EQ(sign_ins(keyring), 1);  // still locked: nothing could remove it
}

TEST_F(E2eKeyring, ASignOutWithTheKeyringGoneStillSignsOutAndTheSignInGoesOnceItIsBack) {
  PrivateKeyring none(Keyring::kNone);
  ASSERT_OK(none.start());
  ASSERT_OK(none.start_keyring());
  Launcher app(options(none));
  ASSERT_OK(app.start());
  ASSERT_NO_FATAL_FAILURE(log_out_after(
      app, [&] { ASSERT_OK(none.stop_keyring()); }, [] {}));
  const std::string said = text_of(app, "#status");
  EXPECT_EQ(said.rfind(service::kSignedOutKept, 0), 0u) << said;
  EXPECT_TRUE(said.ends_with(service::kSignedOutKeptEnd)) << said;
  ASSERT_NO_FATAL_FAILURE(starts_signed_out(app));

  // The keyring is back, unlocked, still holding the old sign-in: the next start removes it.
  ASSERT_OK(none.start_keyring());
  EXPECT_EQ(sign_ins(none), 1);
  ASSERT_NO_FATAL_FAILURE(starts_signed_out(app));
  EXPECT_EQ(sign_ins(none), 0);
}

// One test for both answers: two dialogs at once on the shared display could
// be answered for each other.
TEST_F(E2eKeyring, ASignOutAsksTheKeyringToUnlockAndEndsTheSignInWhateverTheAnswer) {
  PrivateKeyring keyring(Keyring::kPrompting);
  ASSERT_OK(keyring.start());
  Launcher app(options(keyring));
  ASSERT_OK(app.start());
  auto lock = [&] { ASSERT_OK(keyring.lock()); };

  // The member types the password: the sign-in is gone from the keyring.
  ASSERT_NO_FATAL_FAILURE(
      log_out_after(app, lock, [&] { ASSERT_OK(keyring.answer_prompt("pass")); }));
  EXPECT_EQ(text_of(app, "#status"), "");
  EXPECT_EQ(sign_ins(keyring), 0);
  ASSERT_NO_FATAL_FAILURE(starts_signed_out(app));
  EXPECT_FALSE(PrivateKeyring::prompt_shown());

  // The member cancels: signed out all the same, and no dialog at the next start.
  ASSERT_NO_FATAL_FAILURE(
      log_out_after(app, lock, [&] { ASSERT_OK(keyring.answer_prompt(std::nullopt)); }));
  EXPECT_EQ(text_of(app, "#status"), service::kSignedOutKeptLocked);
  EXPECT_EQ(sign_ins(keyring), 1);
  ASSERT_NO_FATAL_FAILURE(starts_signed_out(app));
  EXPECT_FALSE(PrivateKeyring::prompt_shown());
  EXPECT_EQ(sign_ins(keyring), 1);
}

TEST_F(E2eKeyring, WithoutAKeyringThePairingScreenSaysSoSoonAfterTheApproval) {
  PrivateKeyring none(Keyring::kNone);
  ASSERT_OK(none.start());
  Launcher app(options(none));
  register_stand_in_browser(app, app.home() + "/opened-addresses");
  ASSERT_OK(app.start());

  // At the start already: nothing can be read, and the member is told why.
  ASSERT_OK(app.wait_until("document.querySelector('#keyring-problem')"));
  EXPECT_EQ(text_of(app, "#keyring-problem"),
            std::string(service::kKeyringRefusedRead) + kNoService);
  EXPECT_NE(
      text_of(app, "#keyring-help").find("a Secret Service such as your desktop's own keyring"),
      std::string::npos);
  ASSERT_OK(app.screenshot("e2e-keyring-none-start"));

  ASSERT_OK(app.click("#pair"));
  ASSERT_OK(app.wait_until("document.querySelector('.login-wait')"));
  Result<json::Value> code = app.script("return localStorage.getItem('zrk_pair_code');");
  ASSERT_OK(code);
  ASSERT_TRUE(code->is_string());
  const std::string token = approve(code->as_string());
  ASSERT_FALSE(token.empty());

  // The next poll (every 2 s) finds the code linked and the keyring missing.
  ASSERT_OK(app.wait_until("document.querySelector('#keyring-problem')", 10000));
  const std::string refused = std::string(service::kKeyringRefusedWrite) + kNoService;
  EXPECT_EQ(text_of(app, "#keyring-problem"), refused);
  EXPECT_EQ(text_of(app, ".login-wait"), "<none>");
  EXPECT_EQ(text_of(app, "#retry"), "Try again");
  ASSERT_OK(app.screenshot("e2e-keyring-none-paired"));

  // Standard error says it too, with what to do, and never the token.
  const std::string log = app.log();
  EXPECT_NE(log.find(refused + ". " + service::kKeyringNeeded), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos);

  // Trying again without a keyring refuses again: still no plain file, still signed out.
  ASSERT_OK(app.click("#retry"));
  ASSERT_OK(app.wait_until("document.querySelector('#keyring-problem')", 10000));
  Answer me = app.invoke("get_me");
  EXPECT_FALSE(me.ok);
  EXPECT_EQ(me.error, "not logged in");

  // The member starts a keyring, as the screen says: Try again signs in.
  ASSERT_OK(none.start_keyring());
  ASSERT_OK(app.click("#retry"));
  ASSERT_OK(app.wait_until("document.querySelector('.app-shell .nav-item.active')"));
  EXPECT_EQ(text_of(app, ".account-name"), "Demo Member");
}

TEST_F(E2eKeyring, ALockedKeyringHoldingTheSignInSaysWhyInsteadOfSigningOut) {
  PrivateKeyring keyring;  // it cannot show a password dialog
  ASSERT_OK(keyring.start());
  Launcher app(options(keyring));
  ASSERT_OK(app.start());
  ASSERT_NO_FATAL_FAILURE(sign_in(app, service_.origin()));
  ASSERT_OK(keyring.lock());

  ASSERT_OK(app.restart());
  ASSERT_OK(app.wait_until("document.querySelector('#keyring-problem')"));
  EXPECT_EQ(text_of(app, "#keyring-problem"),
            std::string(service::kKeyringRefusedRead) + credentials::kLocked);
  EXPECT_EQ(text_of(app, "#pair"), "Log in with Patreon / SubscribeStar");
  EXPECT_EQ(text_of(app, ".app-shell"), "<none>");
  ASSERT_OK(app.screenshot("e2e-keyring-locked-start"));
  EXPECT_NE(app.log().find(std::string(service::kKeyringRefusedRead) + credentials::kLocked),
            std::string::npos)
      << app.log();
}

// One test for both answers: two dialogs at once on the shared display could
// be answered for each other.
TEST_F(E2eKeyring, WhileTheKeyringAsksForItsPasswordTheWindowDrawsAndAnswers) {
  PrivateKeyring keyring(Keyring::kPrompting);
  ASSERT_OK(keyring.start());
  Launcher app(options(keyring));
  ASSERT_OK(app.start());
  ASSERT_NO_FATAL_FAILURE(sign_in(app, service_.origin()));

  // The member's password: the start goes on into the library.
  ASSERT_OK(keyring.lock());
  ASSERT_OK(app.restart());
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!PrivateKeyring::prompt_shown() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(PrivateKeyring::prompt_shown()) << "the keyring asked for no password";
  EXPECT_EQ(text_of(app, ".boot-loader-text"), "Loading your library…");
  Answer platform = app.invoke("os_platform");
  ASSERT_TRUE(platform.ok) << platform.error;
  EXPECT_EQ(platform.value.dump(), "\"pc\"");
  ASSERT_OK(app.screenshot("e2e-keyring-asking"));
  EXPECT_TRUE(PrivateKeyring::prompt_shown()) << "the dialog went before it was answered";
  ASSERT_OK(keyring.answer_prompt("pass"));
  ASSERT_OK(app.wait_until("document.querySelector('.app-shell .nav-item.active')"));
  EXPECT_EQ(text_of(app, ".account-name"), "Demo Member");

  // Cancel: the log-in screen, saying why.
  ASSERT_OK(keyring.lock());
  ASSERT_OK(app.restart());
  ASSERT_OK(keyring.answer_prompt(std::nullopt));
  ASSERT_OK(app.wait_until("document.querySelector('#keyring-problem')"));
  EXPECT_EQ(text_of(app, "#keyring-problem"),
            std::string(service::kKeyringRefusedRead) + credentials::kLocked);
  EXPECT_EQ(text_of(app, "#pair"), "Log in with Patreon / SubscribeStar");
  ASSERT_OK(app.screenshot("e2e-keyring-cancelled"));
}

}  // namespace
}  // namespace bm::e2e
