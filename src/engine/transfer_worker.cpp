/*
 * Runs one thread that claims tasks from the attached stream, drives them on a libcurl multi
 * handle and answers each result to the stream. Each round claims tasks, lets libcurl move data,
 * collects finished transfers, sweeps out stopped ones and refills the places before it polls. A
 * verified file whose gate is still closed moves from running_ to landing_, which frees its place,
 * and is renamed once the gate opens. Other threads only set fields under mu_ and wake the worker;
 * running_ and landing_ are touched by its thread alone, so they need no lock.
 */
#include "engine/transfer_worker.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "platform/fs.h"
#include "platform/http.h"
#include "platform/sha256.h"

namespace bm::engine {
namespace {

// A file this large (by its manifest size) is hashed beside its writes, so
// that the batch's tail, often one large file alone, goes at writing speed.
constexpr uint64_t kFollowSize = 4 << 20;
// A worker's wait for its sockets; a hand-over wakes it at once. Short
// enough that a cancel or a silent peer is noticed soon.
constexpr int kPollMs = static_cast<int>(http::kWatchEvery.count());
// The same wait while verified files wait for their gate.
constexpr int kGatePollMs = 2;

}  // namespace

// Without a multi handle no thread starts and ok() stays false.
TransferWorker::TransferWorker(long max_idle) {
  multi_ = curl_multi_init();
  if (!multi_) return;
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, max_idle);
  thread_ = std::thread([this] { run(); });
}

TransferWorker::~TransferWorker() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    // kick() locks mu_ itself, so the lock above must be released first. The multi handle is freed
    // only after the join, since the thread uses it to the end.
    kick();
    thread_.join();
  }
  if (multi_) curl_multi_cleanup(multi_);
}

// The worker reads places_, cancel_ and follow_ without the lock, relying on their being set
// before it sees stream_ under it. A new stream therefore comes only after detach().
void TransferWorker::attach(StreamState* stream, const CancelFlag* cancel, size_t places,
                            bool follow) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stream_ = stream;
    cancel_ = cancel;
    places_ = places;
    follow_ = follow;
  }
  kick();
}

void TransferWorker::detach() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!stream_) return;
  detaching_ = true;
  kicked_ = true;
  // The worker may be asleep on changed_ or inside curl_multi_poll(), so both are woken. A wakeup
  // sent just before the poll is not lost: the next poll returns at once.
  changed_.notify_all();
  curl_multi_wakeup(multi_);
  changed_.wait(lock, [&] { return !detaching_; });
}

void TransferWorker::kick() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    kicked_ = true;
  }
  changed_.notify_all();
  curl_multi_wakeup(multi_);
}

void TransferWorker::run() {
  for (;;) {
    StreamState* stream;
    {
      std::unique_lock<std::mutex> lock(mu_);
      changed_.wait(lock,
                    [&] { return stopping_ || kicked_ || !running_.empty() || !landing_.empty(); });
      if (stopping_) break;
      if (detaching_) {
        // drop_all() can wait for the gate and rename files, so it runs unlocked. stream_ is
        // cleared only afterwards, which keeps the stream in use until detach() returns.
        lock.unlock();
        drop_all();
        lock.lock();
        stream_ = nullptr;
        detaching_ = false;
        changed_.notify_all();
        continue;
      }
      kicked_ = false;
      stream = stream_;
    }
    if (!stream) continue;
    claim(*stream);
    // With nothing else to do, wait for the gate.
    land_held(*stream, running_.empty());
    if (running_.empty()) continue;
    int still = 0;
    curl_multi_perform(multi_, &still);
    collect(*stream);
    sweep(*stream);
    land_held(*stream, false);
    claim(*stream);
    // A hand-over, a detach or libcurl's own timers end the wait early;
    // files held back look at their gate again soon.
    if (!running_.empty())
      curl_multi_poll(multi_, nullptr, 0, landing_.empty() ? kPollMs : kGatePollMs, nullptr);
  }
  drop_all();
}

void TransferWorker::drop_all() {
  // A handle must leave the multi before the Transfer's destructor cleans it up.
  for (auto& t : running_) curl_multi_remove_handle(multi_, t->easy);
  running_.clear();
  // The held files share one stream, so the first one's gate speaks for all; it is not null, as
  // collect() holds files back only for an existing gate.
  if (!landing_.empty()) landing_.front()->stream->gate()->wait();
  for (auto& t : landing_) (void)t->land();
  landing_.clear();
}

void TransferWorker::land_held(StreamState& stream, bool block) {
  if (landing_.empty()) return;
  const LandingGate& gate = *stream.gate();
  if (!gate.open()) {
    if (!block) return;
    gate.wait();
  }
  std::vector<std::unique_ptr<Transfer>> held = std::move(landing_);
  landing_.clear();
  for (auto& t : held) finished(stream, t->index, t->land(), true);
}

// Tasks that end in begin() take no place, so the loop goes on to the next. Files in landing_ do
// not count either.
void TransferWorker::claim(StreamState& stream) {
  while (running_.size() < places_) {
    std::optional<size_t> index = stream.claim();
    if (!index) return;
    std::optional<Status> early = begin(stream, *index);
    if (early) finished(stream, *index, std::move(*early));
  }
}

// A destination that already has the wanted hash is answered Ok without a request; one that
// differs or cannot be read is downloaded anew.
std::optional<Status> TransferWorker::begin(StreamState& stream, size_t index) {
  const DownloadTask& task = stream.task(index);
  struct stat st {};
  if (::stat(task.destination.c_str(), &st) == 0) {
    Result<std::string> present = sha256_file(task.destination);
    if (present.ok() && *present == task.sha256) return Ok();
  }
  if (task.destination.has_parent_path()) {
    Status made = create_folders(task.destination.parent_path());
    if (!made.ok()) return made;
  }
  auto t = std::make_unique<Transfer>();
  t->index = index;
  t->task = &task;
  t->stream = &stream;
  t->cancel = cancel_;
  t->follow = follow_ || task.size >= kFollowSize;
  t->part = partial_path(task.destination);
  t->url = task.url;
  // Only a regular file holds bytes to resume from; a link there is no partial file.
  if (::lstat(t->part.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // A partial file of 1000 bytes makes prepare() ask for the range "1000-".
    t->resume = true;
    t->resume_len = static_cast<uint64_t>(st.st_size);
  }
  if (!http::allowed_address(task.url)) return Err(http::insecure_error(task.url));
  if (Status s = send(*t); !s.ok()) return s;
  // libcurl already holds the Transfer's address for its callbacks. Moving the unique_ptr between
  // vectors leaves that address unchanged.
  running_.push_back(std::move(t));
  return std::nullopt;
}

Status TransferWorker::send(Transfer& t) {
  BM_TRY(t.prepare());
  if (curl_multi_add_handle(multi_, t.easy) != CURLM_OK) return Err(http::kBuilderError);
  return Ok();
}

// `vacated` tells the stream that collect() already gave this task's place back through vacate().
void TransferWorker::finished(StreamState& stream, size_t index, Status s, bool vacated) {
  if (s.ok()) {
    stream.answer(index, stream.task(index).size, vacated);
  } else {
    stream.answer(index, std::move(s).take_error(), vacated);
  }
}

void TransferWorker::sweep(StreamState& stream) {
  for (size_t i = 0; i < running_.size();) {
    Transfer& t = *running_[i];
    std::optional<std::string> verdict = t.watch.verdict(t.url);
    if (!verdict) {
      // The index advances only past a kept transfer; erasing shifts the next one into position i.
      ++i;
      continue;
    }
    curl_multi_remove_handle(multi_, t.easy);
    std::unique_ptr<Transfer> owned = std::move(running_[i]);
    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
    finished(stream, owned->index, Err(*verdict));
  }
}

void TransferWorker::collect(StreamState& stream) {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    // Both values are read out first, because removing the handle invalidates the message.
    CURL* easy = msg->easy_handle;
    CURLcode rc = msg->data.result;
    curl_multi_remove_handle(multi_, easy);
    auto it = std::find_if(running_.begin(), running_.end(),
                           [&](const auto& t) { return t->easy == easy; });
    if (it == running_.end()) continue;
    Transfer& t = **it;
    Status s = t.conclude(rc);
    bool again = s.ok() && t.next != Transfer::Next::kNone;
    // A redirect or repeat goes out on the same Transfer, which keeps its place in running_. If
    // sending fails, the error falls through and ends the task.
    if (again) s = send(t);
    if (again && s.ok()) continue;
    std::unique_ptr<Transfer> owned = std::move(*it);
    running_.erase(it);
    const LandingGate* gate = stream.gate();
    if (s.ok() && gate && !gate->open()) {
      stream.vacate();
      owned->vacated = true;
      landing_.push_back(std::move(owned));
      continue;
    }
    if (s.ok()) s = owned->land();
    finished(stream, owned->index, std::move(s));
  }
}

}  // namespace bm::engine
