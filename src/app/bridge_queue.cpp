#include "app/bridge_queue.h"

#include <glib.h>

#include <atomic>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "app/bridge_call.h"

namespace bm {
namespace {

struct Task {
  std::string key;  // empty: never replaced
  std::function<void()> run;
};

struct Queue {
  std::mutex mu;
  std::list<Task> tasks;
  std::unordered_map<std::string, std::list<Task>::iterator> keyed;  // waiting keyed tasks
  bool drain_pending = false;  // a source is attached and has not yet run dry
};

Queue& queue() {
  static auto* q = new Queue;  // never freed: worker threads may post to the end
  return *q;
}

// A few tasks per dispatch: between two, the main loop runs whatever of
// higher priority became ready (input, redraw, WebKit's own work).
constexpr int kTasksPerDispatch = 32;

gboolean drain(gpointer) {
  Queue& q = queue();
  std::list<Task> batch;
  bool more;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    auto end = q.tasks.begin();
    for (int i = 0; i < kTasksPerDispatch && end != q.tasks.end(); ++i, ++end)
      if (!end->key.empty()) q.keyed.erase(end->key);
    batch.splice(batch.begin(), q.tasks, q.tasks.begin(), end);
    more = !q.tasks.empty();
    q.drain_pending = more;
  }
  // What these tasks post goes after them.
  for (Task& task : batch) task.run();
  return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Below WebKit's run-loop sources (about 100) and GTK's redraw (120): a flood
// of answers or progress never keeps the window from drawing or taking input.
void attach_drain() {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
  g_source_set_callback(source, drain, nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void post(std::string key, std::function<void()> run) {
  Queue& q = queue();
  {
    std::lock_guard<std::mutex> lock(q.mu);
    if (!key.empty()) {
      auto [at, fresh] = q.keyed.try_emplace(key);
      if (!fresh) q.tasks.erase(at->second);
      at->second = q.tasks.insert(q.tasks.end(), Task{std::move(key), std::move(run)});
    } else {
      q.tasks.push_back(Task{std::string(), std::move(run)});
    }
    if (q.drain_pending) return;
    q.drain_pending = true;
  }
  attach_drain();
}

// Shared by every copy of one responder: answers at most once, and answers
// kNoAnswer when the last copy goes without having answered.
class OneAnswer {
 public:
  explicit OneAnswer(std::function<void(std::string)> deliver)
      : deliver_(std::make_shared<std::function<void(std::string)>>(std::move(deliver))) {}
  ~OneAnswer() { answer(Err(kNoAnswer)); }
  OneAnswer(const OneAnswer&) = delete;
  OneAnswer& operator=(const OneAnswer&) = delete;

  void answer(Result<json::Value> answer) {
    if (answered_.exchange(true)) return;
    std::string text = encode_answer(std::move(answer));
    post_to_gtk_thread(
        [deliver = deliver_, text = std::move(text)]() mutable { (*deliver)(std::move(text)); });
  }

 private:
  std::atomic<bool> answered_{false};
  std::shared_ptr<std::function<void(std::string)>> deliver_;
};

}  // namespace

void post_to_gtk_thread(std::function<void()> task) { post(std::string(), std::move(task)); }

void post_replacing(std::string key, std::function<void()> task) {
  post(std::move(key), std::move(task));
}

Responder queued_responder(std::function<void(std::string text)> deliver) {
  auto state = std::make_shared<OneAnswer>(std::move(deliver));
  return [state](Result<json::Value> answer) { state->answer(std::move(answer)); };
}

}  // namespace bm
