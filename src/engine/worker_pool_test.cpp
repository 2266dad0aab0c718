/*
 * Eight callers share a two-thread pool and each must get its own job's square back; then a job
 * that throws must come back as an error value.
 */
#include "engine/worker_pool.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace bm::engine {
namespace {

TEST(WorkerPool, AnswersJobsAndTurnsAThrowingJobIntoAnError) {
  WorkerPool pool(2);
  std::vector<std::thread> callers;
  std::vector<int> answers(8);
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      Result<int> r = pool.run<int>([i]() -> Result<int> { return i * i; });
      answers[i] = r.ok() ? *r : -1;
    });
  }
  // Each caller writes only its own slot of `answers`, so these joins are all the ordering the
  // reads below need.
  for (std::thread& t : callers) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(answers[i], i * i);

  Result<int> thrown = pool.run<int>([]() -> Result<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error(), "worker ended abnormally: boom");
}

}  // namespace
}  // namespace bm::engine
