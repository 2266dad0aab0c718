// State file checkpoints of the per-file road, written on a thread of their
// own so that a batch's downloads need not wait for the previous batch's
// checkpoint to be written and flushed to disk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "library/file_entry.h"

namespace bm::engine {

class CheckpointWriter {
 public:
  explicit CheckpointWriter(std::filesystem::path folder);
  // Waits until every queued checkpoint is written.
  ~CheckpointWriter();
  CheckpointWriter(const CheckpointWriter&) = delete;
  CheckpointWriter& operator=(const CheckpointWriter&) = delete;

  // Queues the state file `list` behind the checkpoints queued before; a
  // failed write is ignored. Answers the checkpoint's number (1, 2, ...).
  uint64_t write(std::vector<library::FileEntry> list);
  // The number of the last checkpoint queued, and written (0 for none).
  uint64_t queued() const;
  uint64_t written() const;
  // Waits until checkpoint `number` and those before it are written. Safe
  // from any thread.
  void wait(uint64_t number) const;

 private:
  void run();

  const std::filesystem::path folder_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::deque<std::vector<library::FileEntry>> lists_;
  uint64_t queued_ = 0;
  uint64_t written_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace bm::engine
