/*
 * Writes queued lists of file entries to the state file of one folder, in the order queued, on a
 * single thread that the first write() starts. One mutex guards the queue, both counters and the
 * stop flag. One condition variable wakes both that thread and the callers waiting for a number.
 */
#include "engine/checkpoint_writer.h"

#include <utility>

#include "library/folder_files.h"

namespace bm::engine {

CheckpointWriter::CheckpointWriter(std::filesystem::path folder) : folder_(std::move(folder)) {}

CheckpointWriter::~CheckpointWriter() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

uint64_t CheckpointWriter::write(std::vector<library::FileEntry> list) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  lists_.push_back(std::move(list));
  changed_.notify_all();
  return ++queued_;
}

uint64_t CheckpointWriter::queued() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queued_;
}

uint64_t CheckpointWriter::written() const {
  std::lock_guard<std::mutex> lock(mu_);
  return written_;
}

void CheckpointWriter::wait(uint64_t number) const {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return written_ >= number; });
}

void CheckpointWriter::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !lists_.empty(); });
    // Stopping alone does not end the loop: it returns only once the queue is empty, so lists
    // queued before destruction still get written.
    if (lists_.empty()) return;
    std::vector<library::FileEntry> list = std::move(lists_.front());
    lists_.pop_front();
    // The disk work runs without the lock, so write() and the counters do not block on it.
    lock.unlock();
    (void)library::write_state(folder_, list);
    lock.lock();
    ++written_;
    changed_.notify_all();
  }
}

}  // namespace bm::engine
