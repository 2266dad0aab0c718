// When a download's next progress report is due: the bar shows the bytes on
// disk, so a report follows every PROGRESS_STEP written, or the first write
// after PROGRESS_INTERVAL, whichever comes first.
#pragma once

#include <chrono>
#include <cstdint>

#include "engine/download.h"

namespace bm::engine {

class ProgressPace {
 public:
  // Counts `bytes` just written; true when a report is due (and it counts as made).
  bool wrote(uint64_t bytes) {
    step_ += bytes;
    const Clock::time_point now = Clock::now();
    if (step_ < PROGRESS_STEP && now - last_ < PROGRESS_INTERVAL) return false;
    step_ = 0;
    last_ = now;
    return true;
  }

  // A report made for another reason (a transfer's start, a file's end).
  void reported() {
    step_ = 0;
    last_ = Clock::now();
  }

  // Bytes that may still be written before the next report falls due.
  uint64_t to_next_step() const { return PROGRESS_STEP - step_; }

 private:
  using Clock = std::chrono::steady_clock;
  uint64_t step_ = 0;
  Clock::time_point last_ = Clock::now();
};

}  // namespace bm::engine
