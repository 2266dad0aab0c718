#include "app/bridge_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/gtk_shell.h"

namespace bm {
namespace {

// What reached the delivery functions, and on which thread.
struct Deliveries {
  std::mutex mu;
  std::vector<std::pair<std::thread::id, std::string>> seen;

  void add(std::string text) {
    std::lock_guard<std::mutex> lock(mu);
    seen.emplace_back(std::this_thread::get_id(), std::move(text));
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return seen.size();
  }
  // Iterates the default main context, as the GTK thread does, until `n` arrived.
  void run_until(size_t n) {
    for (int i = 0; i < 1000 && count() < n; ++i) g_main_context_iteration(nullptr, FALSE);
  }
};

struct Wired {
  Deliveries deliveries;
  GtkShell shell{"com.brindlemoth.test", nullptr};
  Responder respond = queued_responder([this](std::string text) { deliveries.add(text); });
  Wired() {
    shell.set_delivery_observer([this](const std::string& script) { deliveries.add(script); });
  }
};

json::Value payload(const std::string& error) {
  json::Value p = json::Value::object();
  p.add("error", error);
  return p;
}

// The main context is owned by no thread while the worker posts: the moment
// at which GLib's invoke would run the work on the worker itself.
TEST(BridgeQueue, EventsAndAnswersFromAWorkerRunOnTheMainContextsThreadInOrder) {
  Wired w;
  std::thread worker([&] {
    (void)w.shell.emit("first", payload("1"));
    w.respond(json::Value("answer"));
    (void)w.shell.emit("second", payload("2"));
  });
  worker.join();
  EXPECT_EQ(w.deliveries.count(), 0u) << "delivered on the posting thread";

  w.deliveries.run_until(3);
  ASSERT_EQ(w.deliveries.count(), 3u);
  const std::thread::id gtk = std::this_thread::get_id();
  for (const auto& [thread, text] : w.deliveries.seen) EXPECT_EQ(thread, gtk) << text;
  EXPECT_NE(w.deliveries.seen[0].second.find("\"first\""), std::string::npos);
  EXPECT_EQ(w.deliveries.seen[1].second, R"({"ok":true,"value":"answer"})");
  EXPECT_NE(w.deliveries.seen[2].second.find("\"second\""), std::string::npos);
}

// Posted from the GTK thread itself, work still waits for the main loop: a
// command answering at once never answers inside the message's own signal.
TEST(BridgeQueue, WorkPostedOnTheMainContextsThreadWaitsForItsNextIteration) {
  Wired w;
  w.respond(json::Value(1));
  (void)w.shell.emit("later", payload(""));
  EXPECT_EQ(w.deliveries.count(), 0u);
  w.deliveries.run_until(2);
  EXPECT_EQ(w.deliveries.count(), 2u);
}

TEST(BridgeQueue, AResponderAnswersOnce) {
  Wired w;
  w.respond(json::Value(1));
  w.respond(json::Value(2));
  w.deliveries.run_until(2);
  ASSERT_EQ(w.deliveries.count(), 1u);
  EXPECT_EQ(w.deliveries.seen[0].second, R"({"ok":true,"value":1})");
}

// Many threads at once: each thread's own posts keep their order.
TEST(BridgeQueue, EachThreadsPostsKeepTheirOrder) {
  Deliveries d;
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&d, t] {
      for (int i = 0; i < kEach; ++i)
        post_to_gtk_thread([&d, t, i] { d.add(std::to_string(t) + " " + std::to_string(i)); });
    });
  for (std::thread& t : threads) t.join();
  d.run_until(kThreads * kEach);
  ASSERT_EQ(d.count(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const auto& [thread, text] : d.seen) {
    int t = std::stoi(text), i = std::stoi(text.substr(text.find(' ') + 1));
    EXPECT_EQ(i, next[t]) << text;
    next[t] = i + 1;
  }
}

bool valid_utf8(const std::string& s) {
  return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

// A name of any bytes (an archive member flagged UTF-8 that is not, a file on
// disk) in an error text: the event and the answer still reach the page, the
// bytes that are not UTF-8 shown as U+FFFD.
TEST(BridgeQueue, TextsThatAreNotUtf8ArriveAsValidUtf8) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"cannot open caf\xE9.txt", "cannot open caf\xEF\xBF\xBD.txt"},
      {"ends in a cut character \xC3", "ends in a cut character \xEF\xBF\xBD"},
      {"a surrogate \xED\xA0\x80!", "a surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},
      {"already fine: caf\xC3\xA9 \xE2\x9C\x93", "already fine: caf\xC3\xA9 \xE2\x9C\x93"},
  };
  for (const Case& c : cases) {
    Wired w;
    std::thread worker([&] {
      (void)w.shell.emit("install-ended", payload(c.text));
      w.respond(Err(c.text));
    });
    worker.join();
    w.deliveries.run_until(2);
    ASSERT_EQ(w.deliveries.count(), 2u);
    const std::string& script = w.deliveries.seen[0].second;
    EXPECT_TRUE(valid_utf8(script)) << c.text;
    EXPECT_NE(script.find("{\"error\":\"" + c.shown + "\"}"), std::string::npos) << script;
    EXPECT_EQ(w.deliveries.seen[1].second, "{\"ok\":false,\"error\":\"" + c.shown + "\"}");
  }
}

}  // namespace
}  // namespace bm
