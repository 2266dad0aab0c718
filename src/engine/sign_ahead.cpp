#include "engine/sign_ahead.h"

#include <thread>
#include <utility>

namespace bm::engine {

SignAhead::SignAhead(const InstallJob& job, std::vector<std::string> paths)
    : answer_(std::make_shared<Answer>()) {
  std::thread([answer = answer_, base = job.service_base, token = job.token, slug = job.slug,
               platform = job.platform, paths = std::move(paths)] {
    Result<service::SignResp> signed_urls = service::sign(base, token, slug, platform, paths);
    std::lock_guard<std::mutex> lock(answer->mu);
    answer->result.emplace(std::move(signed_urls));
    answer->ready.notify_all();
  }).detach();
}

Result<service::SignResp> SignAhead::take() {
  std::unique_lock<std::mutex> lock(answer_->mu);
  answer_->ready.wait(lock, [&] { return answer_->result.has_value(); });
  return std::move(*answer_->result);
}

}  // namespace bm::engine
