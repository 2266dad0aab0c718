// The sign request of the per-file road's next batch, sent while the current
// batch downloads so that the next batch need not wait for the service.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/install_driver.h"
#include "platform/result.h"
#include "service/sign.h"

namespace bm::engine {

class SignAhead {
 public:
  // Sends the sign request of `paths` on a thread of its own. The request
  // owns everything it uses: a run that ends early drops this object, which
  // stops the request; it then ends by itself, unheard.
  SignAhead(const InstallJob& job, std::vector<std::string> paths);
  ~SignAhead();
  SignAhead(const SignAhead&) = delete;
  SignAhead& operator=(const SignAhead&) = delete;

  // Waits for the answer (once); "cancelled" as soon as the job's cancel is set.
  Result<service::SignResp> take();

 private:
  struct Answer {
    std::mutex mu;
    std::condition_variable ready;
    std::optional<Result<service::SignResp>> result;
    std::atomic<bool> stop{false};  // the request's own cancel: it may outlive the job
  };
  const CancelFlag& cancel_;
  std::shared_ptr<Answer> answer_;
};

}  // namespace bm::engine
