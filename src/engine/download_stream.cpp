/*
 * Joins the caller's thread to the client's workers through one shared StreamState. The
 * constructor attaches as many workers as the concurrency can use, and next() takes events from
 * the state, passing progress on and returning answers. When a place is freed, the workers are
 * kicked to look for more to do.
 */
#include "engine/download_stream.h"

#include <algorithm>
#include <utility>

#include "engine/stream_state.h"
#include "engine/transfer_worker.h"

namespace bm::engine {

class DownloadStream::Impl {
 public:
  Impl(DownloadClient::Impl& client, std::vector<DownloadTask> tasks, const CancelFlag& cancel,
       size_t concurrency, const LandingGate* gate)
      : state_(std::move(tasks), std::max<size_t>(concurrency, 1), gate) {
    // Raised again because the initializer above changed only its own copy; a 0 here would make
    // count 0 and the division below fail.
    concurrency = std::max<size_t>(concurrency, 1);
    const size_t count = std::min(client.workers.size(), concurrency);
    // Rounded up so that the places cover the concurrency: 24 over 4 workers is 6 each, while 5
    // over 4 is 2 each, 8 in all. The state is given the exact figure too.
    const size_t places = (concurrency + count - 1) / count;
    for (size_t i = 0; i < count; ++i) workers_.push_back(client.workers[i].get());
    // Set before any worker is attached, so the hook is in place when they start on the state.
    state_.on_freed = [this] { kick(); };
    // A lone transfer hashes on a thread beside its writes.
    for (TransferWorker* w : workers_) w->attach(&state_, &cancel, places, concurrency == 1);
  }

  ~Impl() {
    // Runs before the members are destroyed, so the workers let go of state_ while it still
    // exists.
    for (TransferWorker* w : workers_) w->detach();
  }

  std::optional<DownloadAnswer> next() {
    if (state_.release()) kick();
    for (;;) {
      std::optional<StreamState::Event> e = state_.take();
      if (!e) return std::nullopt;
      if (e->answer) return DownloadAnswer{e->index, std::move(*e->answer)};
      // Progress callbacks run here, on the thread that called next(), and do not end the call.
      const ByteProgress& progress = state_.task(e->index).progress;
      if (progress) progress(*e->progress);
    }
  }

 private:
  void kick() {
    for (TransferWorker* w : workers_) w->kick();
  }

  StreamState state_;
  std::vector<TransferWorker*> workers_;
};

DownloadStream::DownloadStream(DownloadClient& client, std::vector<DownloadTask> tasks,
                               const CancelFlag& cancel, size_t concurrency,
                               const LandingGate* gate)
    : impl_(std::make_unique<Impl>(client.impl(), std::move(tasks), cancel, concurrency, gate)) {}

DownloadStream::~DownloadStream() = default;

std::optional<DownloadAnswer> DownloadStream::next() { return impl_->next(); }

}  // namespace bm::engine
