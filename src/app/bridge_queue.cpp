#include "app/bridge_queue.h"

#include <glib.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "app/bridge_call.h"

namespace bm {
namespace {

struct Queue {
  std::mutex mu;
  std::deque<std::function<void()>> tasks;
  bool drain_pending = false;  // a source is attached and has not yet taken the tasks
};

Queue& queue() {
  static auto* q = new Queue;  // never freed: worker threads may post to the end
  return *q;
}

gboolean drain(gpointer) {
  Queue& q = queue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(q.mu);
    batch.swap(q.tasks);
    q.drain_pending = false;
  }
  // What these tasks post goes to the next drain, after them.
  for (std::function<void()>& task : batch) task();
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_gtk_thread(std::function<void()> task) {
  Queue& q = queue();
  {
    std::lock_guard<std::mutex> lock(q.mu);
    q.tasks.push_back(std::move(task));
    if (q.drain_pending) return;
    q.drain_pending = true;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, drain, nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

Responder queued_responder(std::function<void(std::string text)> deliver) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto shared = std::make_shared<std::function<void(std::string)>>(std::move(deliver));
  return [answered, shared](Result<json::Value> answer) {
    if (answered->exchange(true)) return;
    std::string text = encode_answer(std::move(answer));
    post_to_gtk_thread([shared, text = std::move(text)]() mutable { (*shared)(std::move(text)); });
  };
}

}  // namespace bm
