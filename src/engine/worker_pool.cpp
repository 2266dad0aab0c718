/*
 * Runs posted jobs on a fixed set of threads, which take them from one queue in the order posted.
 * The queue and the stop flag are guarded by mu_.
 */
#include "engine/worker_pool.h"

#include <algorithm>

namespace bm::engine {

WorkerPool::WorkerPool(size_t threads) {
  threads = std::max<size_t>(threads, 1);
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

// Jobs still queued are run before the threads end, since work() returns only on an empty queue.
WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

std::string WorkerPool::abnormal_end(const std::string& what) {
  return "worker ended abnormally: " + what;
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs without the lock, so a job may post another.
    job();
  }
}

// Half the hardware threads, within 2 to 4: 16 give 4, and an unknown count of 0 gives 2.
WorkerPool& blocking_pool() {
  // Patches are applied one at a time per install; a few threads serve the
  // rare case of several installs at once.
  static WorkerPool pool(std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 2, 4));
  return pool;
}

}  // namespace bm::engine
