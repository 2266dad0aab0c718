/*
 * Hands tasks to workers in list order and queues their progress and answers for the thread that
 * takes them, all under one mutex. A worker claims a task, may vacate its place while the file
 * waits for the gate, and then answers. A failed answer stops further claims until release().
 */
#include "engine/stream_state.h"

#include <utility>

namespace bm::engine {

StreamState::StreamState(std::vector<DownloadTask> tasks, size_t concurrency,
                         const LandingGate* gate)
    : tasks_(std::move(tasks)), concurrency_(concurrency), gate_(gate) {}

std::optional<size_t> StreamState::claim() {
  std::lock_guard<std::mutex> lock(mu_);
  if (held_ || next_ >= tasks_.size() || in_flight_ >= concurrency_) return std::nullopt;
  const std::string destination = tasks_[next_].destination.string();
  const std::string part = partial_path(tasks_[next_].destination).string();
  if (busy_.count(destination) || busy_.count(part)) {
    blocked_ = true;
    return std::nullopt;
  }
  busy_.insert(destination);
  busy_.insert(part);
  ++in_flight_;
  return next_++;
}

void StreamState::vacate() {
  std::lock_guard<std::mutex> lock(mu_);
  --in_flight_;
}

void StreamState::answer(size_t index, Result<uint64_t> result, bool vacated) {
  bool failed = !result.ok();
  bool freed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    busy_.erase(tasks_[index].destination.string());
    busy_.erase(partial_path(tasks_[index].destination).string());
    // A vacated place was already given back; counting it twice could wrap the unsigned counter
    // and block every claim.
    if (!vacated) --in_flight_;
    held_ = held_ || failed;
    freed = blocked_;
    blocked_ = false;
    events_.push_back(Event{index, std::nullopt, std::move(result)});
  }
  arrived_.notify_one();
  // Called after the lock is released, so that the callback can claim without deadlocking.
  if (freed) on_freed();
}

std::optional<StreamState::Event> StreamState::take() {
  std::unique_lock<std::mutex> lock(mu_);
  arrived_.wait(lock, [&] { return !events_.empty() || answered_ == tasks_.size(); });
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  // Only answers taken count, not progress: with 3 tasks, take() returns none after the third
  // answer is taken and the queue is empty.
  if (e.answer) ++answered_;
  return e;
}

bool StreamState::release() {
  std::lock_guard<std::mutex> lock(mu_);
  bool was = held_;
  held_ = false;
  return was;
}

void StreamState::post(Event e) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
  }
  arrived_.notify_one();
}

}  // namespace bm::engine
