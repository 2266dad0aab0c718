// The session commands against the local service and a Secret Service of the
// test's own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/commands.h"
#include "app/test_shell.h"
#include "devserver/dev_server.h"
#include "service/session.h"
#include "service/test_keyring.h"

namespace bm {
namespace {

class SessionCommandsTest : public ::testing::Test {
 protected:
  // One keyring for the process, set up before libsecret first connects.
  static void SetUpTestSuite() {
    keyring_ = new testing::PrivateKeyring();
    start_ = keyring_->start();
    if (start_.ok()) setenv("DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(start_.ok()) << start_.error();
    ASSERT_TRUE(server_.start());
    deployment_.service_origin = server_.origin();
  }

  using Command = commands::Answer (*)(CommandContext&, const Args&);
  std::string call(Command command,
                   std::initializer_list<std::pair<const char*, std::string>> texts = {}) {
    Args args;
    for (auto& [k, v] : texts) args.put(k, v);
    CommandContext ctx{state_, shell_, deployment_};
    commands::Answer a = command(ctx, args);
    return a.ok() ? a->dump() : "error: " + a.error();
  }

  static inline testing::PrivateKeyring* keyring_ = nullptr;
  static inline Status start_;
  devserver::DevServer server_{devserver::Options{}};
  AppState state_;
  TestShell shell_;
  TestHome place_{shell_};
  Deployment deployment_;
};

TEST_F(SessionCommandsTest, PairCheckThatTheStoreRefusesStaysSignedOut) {
  ASSERT_TRUE(keyring_->lock().ok());
  server_.script(std::string(devserver::kApiPrefix) + "/session/poll",
                 {200, "", R"({"status":"paired","token":"t-1"})", "application/json", 0});
  EXPECT_EQ(call(commands::pair_check, {{"code", "C-1"}}),
            "error: Cannot create an item in a locked collection");
  EXPECT_EQ(state_.token.get(), std::nullopt);
  EXPECT_EQ(service::load_token(), std::nullopt);
  EXPECT_EQ(call(commands::get_me), "error: not logged in");
}

}  // namespace
}  // namespace bm
