// A small pool of threads for blocking work (patch decoding) that an install
// hands off and waits for.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/result.h"

namespace bm::engine {

class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  // Runs every job already queued, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job` for a pool thread.
  void post(std::function<void()> job);

  // Runs `job` on a pool thread and waits for its answer. A job that ends by
  // throwing answers "worker ended abnormally: {}" with the exception's text.
  template <typename T>
  Result<T> run(std::function<Result<T>()> job) {
    std::promise<Result<T>> promise;
    std::future<Result<T>> answer = promise.get_future();
    post([&promise, &job] {
      try {
        promise.set_value(job());
      } catch (const std::exception& e) {
        promise.set_value(Err(abnormal_end(e.what())));
      } catch (...) {
        promise.set_value(Err(abnormal_end("unknown exception")));
      }
    });
    return answer.get();
  }

  size_t size() const { return threads_.size(); }

 private:
  static std::string abnormal_end(const std::string& what);
  void work();

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The process's pool for blocking jobs; created on first use.
WorkerPool& blocking_pool();

}  // namespace bm::engine
