/*
 * Runs one sign request on a detached thread and passes its answer through a shared block, which
 * lives until both the request and its owner are done with it.
 */
#include "engine/sign_ahead.h"

#include <thread>
#include <utility>

#include "platform/http_rules.h"

namespace bm::engine {

SignAhead::SignAhead(const InstallJob& job, std::vector<std::string> paths)
    : cancel_(job.cancel), answer_(std::make_shared<Answer>()) {
  std::thread([answer = answer_, base = job.service_base, token = job.token, slug = job.slug,
               platform = job.platform, paths = std::move(paths)] {
    Result<service::SignResp> signed_urls =
        service::sign(base, token, slug, platform, paths, &answer->stop);
    std::lock_guard<std::mutex> lock(answer->mu);
    answer->result.emplace(std::move(signed_urls));
    answer->ready.notify_all();
  }).detach();
}

SignAhead::~SignAhead() { answer_->stop = true; }

Result<service::SignResp> SignAhead::take() {
  std::unique_lock<std::mutex> lock(answer_->mu);
  // Setting the job's cancel wakes nobody here, so the wait looks at it every kWatchEvery. An
  // answer already there is returned even after a cancel.
  while (!answer_->ready.wait_for(lock, http::kWatchEvery,
                                  [&] { return answer_->result.has_value(); })) {
    if (cancel_.load()) return Err(kCancelled);
  }
  return std::move(*answer_->result);
}

}  // namespace bm::engine
