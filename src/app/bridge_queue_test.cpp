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
    shell.set_delivery_observer([this](const GtkShell::Delivery& d) {
      deliveries.add(d.kind + " " + d.key + " " + d.text);
    });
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
  EXPECT_EQ(w.deliveries.seen[0].second, R"(event first {"error":"1"})");
  EXPECT_EQ(w.deliveries.seen[1].second, R"({"ok":true,"value":"answer"})");
  EXPECT_EQ(w.deliveries.seen[2].second, R"(event second {"error":"2"})");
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
    const std::string& event = w.deliveries.seen[0].second;
    EXPECT_TRUE(valid_utf8(event)) << c.text;
    EXPECT_EQ(event, "event install-ended {\"error\":\"" + c.shown + "\"}");
    EXPECT_EQ(w.deliveries.seen[1].second, "{\"ok\":false,\"error\":\"" + c.shown + "\"}");
  }
}

TEST(BridgeQueue, AResponderDroppedUnansweredAnswersThatTheCommandEndedWithoutAnAnswer) {
  Deliveries d;
  {
    Responder silent = queued_responder([&d](std::string text) { d.add(text); });
    Responder copy = silent;  // every copy goes before the answer is made
    Responder answered = queued_responder([&d](std::string text) { d.add(text); });
    answered(json::Value(7));
  }
  d.run_until(3);
  ASSERT_EQ(d.count(), 2u);
  EXPECT_EQ(d.seen[0].second, R"({"ok":true,"value":7})");
  EXPECT_EQ(d.seen[1].second, R"({"ok":false,"error":"the command ended without an answer"})");
}

json::Value progress(const std::string& slug, const std::string& platform, int done) {
  json::Value p = json::Value::object();
  p.add("slug", slug);
  p.add("platform", platform);
  p.add("done", done);
  p.add("total", 100);
  p.add("label", "Downloading");
  return p;
}

std::string progress_text(const std::string& slug, const std::string& platform, int done) {
  return "event install-progress " + progress(slug, platform, done).dump();
}

// The GTK thread busy while a worker posts: of one game and platform's
// progress only the newest is delivered, where it was posted; everything else
// arrives, in posting order.
TEST(BridgeQueue, ProgressOfOneGameCoalescesToTheNewestWhileTheGtkThreadIsBusy) {
  Wired w;
  Responder second = queued_responder([&w](std::string text) { w.deliveries.add(text); });
  std::thread worker([&] {
    (void)w.shell.emit("install-progress", progress("moth", "windows", 1));
    w.respond(json::Value("first"));
    (void)w.shell.emit("install-progress", progress("moth", "windows", 2));
    (void)w.shell.emit("install-ended", payload("a"));
    (void)w.shell.emit("install-progress", progress("lamp", "windows", 1));
    for (int done = 3; done <= 5000; ++done)
      (void)w.shell.emit("install-progress", progress("moth", "windows", done));
    second(json::Value("second"));
    (void)w.shell.emit("install-progress", progress("moth", "linux", 1));
    (void)w.shell.emit("install-ended", payload("a"));
  });
  worker.join();
  w.deliveries.run_until(100);
  const std::vector<std::string> expected = {
      R"({"ok":true,"value":"first"})",       R"(event install-ended {"error":"a"})",
      progress_text("lamp", "windows", 1),    progress_text("moth", "windows", 5000),
      R"({"ok":true,"value":"second"})",      progress_text("moth", "linux", 1),
      R"(event install-ended {"error":"a"})",
  };
  std::vector<std::string> seen;
  for (const auto& [thread, text] : w.deliveries.seen) seen.push_back(text);
  EXPECT_EQ(seen, expected);
}

// GTK's redraw (priority 120) and WebKit's sources (about 100) go before the
// queue, also when a ready redraw comes while the queue holds much work.
TEST(BridgeQueue, TheWindowsOwnWorkRunsBeforeTheQueue) {
  Deliveries d;
  for (int i = 0; i < 1000; ++i) post_to_gtk_thread([&d, i] { d.add(std::to_string(i)); });
  std::vector<size_t> redrawn_after;  // tasks run when each redraw ran
  auto redraw = [&] {
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE + 20,
        [](gpointer p) {
          auto* at = static_cast<std::pair<Deliveries*, std::vector<size_t>*>*>(p);
          at->second->push_back(at->first->count());
          delete at;
          return G_SOURCE_REMOVE;
        },
        new std::pair<Deliveries*, std::vector<size_t>*>(&d, &redrawn_after), nullptr);
  };
  redraw();
  g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(redrawn_after, std::vector<size_t>{0});
  g_main_context_iteration(nullptr, FALSE);
  ASSERT_GT(d.count(), 0u);
  ASSERT_LT(d.count(), 1000u) << "the queue ran all at once";
  redraw();
  g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(redrawn_after.size(), 2u);
  EXPECT_LT(redrawn_after[1], 1000u);
  d.run_until(1000);
  EXPECT_EQ(d.count(), 1000u);
}

}  // namespace
}  // namespace bm
