// The session commands against the local service and a Secret Service of the
// test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/test_shell.h"
#include "devserver/dev_server.h"
#include "devserver/raw_answer.h"
#include "platform/stall_limit_for_test.h"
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

size_t entries(const char* folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// The names of this process's threads, for a failure message.
std::string thread_names() {
  std::string out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    out += name + " ";
  }
  return out;
}

// The waiting screen polls every two seconds: against a service that went
// silent, every poll ends by itself and takes its thread and sockets along.
TEST_F(SessionCommandsTest, PollsOfASilentServiceEndAndKeepNothing) {
  StallLimitForTest limit(std::chrono::milliseconds(300));
  devserver::RawAnswer silent("");
  silent.then(devserver::RawAnswer::After::kHold);
  ASSERT_TRUE(silent.start());
  deployment_.service_origin = silent.origin();
  Dispatcher dispatcher{CommandContext{state_, shell_, deployment_}};
  json::Value code = json::Value::object();
  code.add("code", "C-1");
  const std::string url = silent.origin() + devserver::kApiPrefix + "/session/poll";

  // A round of polls at once; answers once every one has ended.
  auto round = [&] {
    constexpr size_t kPolls = 40;
    std::mutex mu;
    std::condition_variable answered;
    std::vector<std::string> answers;
    for (size_t i = 0; i < kPolls; ++i) {
      EXPECT_TRUE(dispatcher.dispatch({"pair_check", code}, [&](Result<json::Value> r) {
        std::lock_guard<std::mutex> lock(mu);
        answers.push_back(r.ok() ? r->dump() : r.error());
        answered.notify_all();
      }));
    }
    std::unique_lock<std::mutex> lock(mu);
    // Without an end to a silent request, no answer would ever come.
    EXPECT_TRUE(
        answered.wait_for(lock, std::chrono::minutes(2), [&] { return answers.size() == kPolls; }));
    return answers;
  };
  // Each command's thread ends right after its answer, the peer's side once
  // the connection closed.
  auto settle = [&](size_t descriptors, size_t threads) {
    auto settled = [&] {
      return entries("/proc/self/fd") <= descriptors && entries("/proc/self/task") <= threads &&
             silent.open_connections() == 0;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!settled() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  };

  // The first round also starts what the process keeps for good (pools, caches).
  for (const std::string& a : round())
    EXPECT_EQ(a, "transfer stalled for url (" + url + "): received nothing for 300 ms");
  auto closed = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (silent.open_connections() > 0 && std::chrono::steady_clock::now() < closed)
    std::this_thread::yield();
  const size_t descriptors = entries("/proc/self/fd");
  const size_t threads = entries("/proc/self/task");
  for (int again = 0; again < 2; ++again) {
    for (const std::string& a : round())
      EXPECT_EQ(a, "transfer stalled for url (" + url + "): received nothing for 300 ms");
  }
  settle(descriptors, threads);
  EXPECT_LE(entries("/proc/self/fd"), descriptors);
  EXPECT_LE(entries("/proc/self/task"), threads) << thread_names();
}

TEST_F(SessionCommandsTest, PairCheckThatTheStoreRefusesStaysSignedOut) {
  ASSERT_TRUE(keyring_->lock().ok());
  server_.script(std::string(devserver::kApiPrefix) + "/session/poll",
                 {200, "", R"({"status":"paired","token":"t-1"})", "application/json", 0});
  EXPECT_EQ(call(commands::pair_check, {{"code", "C-1"}}),
            "error: The keyring did not let the launcher keep its sign-in: Cannot create an "
            "item in a locked collection");
  EXPECT_EQ(state_.token.get(), std::nullopt);
  // Nothing was kept, so a locked keyring holds no sign-in to tell of.
  EXPECT_EQ(call(commands::restore_session), "false");
  EXPECT_EQ(call(commands::get_me), "error: not logged in");
}

}  // namespace
}  // namespace bm
