// A thread that drives transfers on a libcurl multi handle of its own, with
// its own connection cache. While a stream is attached it claims the stream's
// tasks as its places free up, so that a finished transfer is followed by the
// next one without a hand-over between threads.
#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/download.h"
#include "engine/stream_state.h"
#include "engine/transfer.h"
#include "platform/result.h"

namespace bm::engine {

class TransferWorker {
 public:
  explicit TransferWorker(long max_idle);
  ~TransferWorker();
  TransferWorker(const TransferWorker&) = delete;
  TransferWorker& operator=(const TransferWorker&) = delete;

  bool ok() const { return multi_ != nullptr; }

  // Starts claiming the tasks of `stream`, up to `places` at a time.
  void attach(StreamState* stream, const CancelFlag* cancel, size_t places, bool follow);

  // Abandons the stream's transfers in flight (their ".part" files keep what
  // was written) and waits until the worker has let go of the stream.
  void detach();

  // Makes the worker look for work now.
  void kick();

 private:
  void run();

  // Abandons the transfers under way; verified files still take their names.
  void drop_all();

  // Lands the files held back once their gate is open (waiting for it when
  // `block`), and answers them.
  void land_held(StreamState& stream, bool block);

  // Fills the worker's free places; tasks that end at once answer at once.
  void claim(StreamState& stream);

  // Starts task `index`; answers how it ended when it needs no transfer.
  std::optional<Status> begin(StreamState& stream, size_t index);

  Status send(Transfer& t);

  static void finished(StreamState& stream, size_t index, Status s, bool vacated = false);

  // Ends the transfers that their watch stops (a cancel, or a silent peer);
  // their partial files keep what arrived, for the next attempt to resume.
  void sweep(StreamState& stream);

  void collect(StreamState& stream);

  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool kicked_ = false;
  bool detaching_ = false;
  StreamState* stream_ = nullptr;
  const CancelFlag* cancel_ = nullptr;
  size_t places_ = 0;
  bool follow_ = false;
  // The worker thread's own.
  std::vector<std::unique_ptr<Transfer>> running_;
  std::vector<std::unique_ptr<Transfer>> landing_;  // verified, held back by the gate
};

// The workers of one DownloadClient.
struct DownloadClient::Impl {
  std::vector<std::unique_ptr<TransferWorker>> workers;
};

}  // namespace bm::engine
