// What a stream shares with the workers that run its tasks: which task starts
// next, the destinations in flight, and the progress and answers for the
// thread that takes them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/download_stream.h"
#include "platform/result.h"

namespace bm::engine {

class StreamState {
 public:
  struct Event {
    size_t index;
    std::optional<uint64_t> progress;        // a report of the task
    std::optional<Result<uint64_t>> answer;  // or its answer
  };

  StreamState(std::vector<DownloadTask> tasks, size_t concurrency, const LandingGate* gate);

  const LandingGate* gate() const { return gate_; }

  const DownloadTask& task(size_t index) const { return tasks_[index]; }
  size_t size() const { return tasks_.size(); }

  // A free place: the next task in list order, unless its destination or
  // partial file is a place in flight (as another task's destination or
  // partial file: then it and the tasks behind it wait), a failure waits to
  // be taken, or every place is taken.
  std::optional<size_t> claim();

  void progress(size_t index, uint64_t done) { post(Event{index, done, std::nullopt}); }

  // A verified file waits for the gate: its place goes to the next task.
  void vacate();

  // Called by a worker when a destination that a claim waited for is free.
  std::function<void()> on_freed;

  void answer(size_t index, Result<uint64_t> result, bool vacated);

  // The next event; none once every task has answered and all is taken.
  std::optional<Event> take();

  // Lets claims go on after a failure was taken; true when they were held.
  bool release();

 private:
  void post(Event e);

  std::vector<DownloadTask> tasks_;
  const size_t concurrency_;
  const LandingGate* const gate_;
  std::mutex mu_;
  std::condition_variable arrived_;
  size_t next_ = 0;
  size_t in_flight_ = 0;  // places taken: transfers under way
  size_t answered_ = 0;
  bool held_ = false;     // a failure was answered: start nothing until it is taken
  bool blocked_ = false;  // a claim waited for a destination in flight
  std::set<std::string> busy_;
  std::deque<Event> events_;
};

}  // namespace bm::engine
