#include "engine/download_stream.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "engine/sync_paths.h"
#include "platform/fs.h"
#include "platform/http_rules.h"
#include "platform/sha256.h"

namespace bm::engine {
namespace {

constexpr long kBufferSize = 256 * 1024;
constexpr size_t kReadBackPiece = 1 << 20;
constexpr size_t kMaxWorkers = 4;
// A file this large (by its manifest size) is hashed beside its writes, so
// that the batch's tail, often one large file alone, goes at writing speed.
constexpr uint64_t kFollowSize = 4 << 20;
// A worker's wait for its sockets; a hand-over wakes it at once. Short
// enough that a cancel or a silent peer is noticed soon.
constexpr int kPollMs = static_cast<int>(http::kWatchEvery.count());
// The same wait while verified files wait for their gate.
constexpr int kGatePollMs = 2;

// Feeds `len` bytes of `fd` from offset `at` to `sha`; answers the failure's text, or "".
std::string read_back(int fd, uint64_t at, uint64_t len, Sha256& sha, std::vector<char>& buf) {
  buf.resize(kReadBackPiece);
  for (uint64_t end = at + len; at < end;) {
    ssize_t n =
        ::pread(fd, buf.data(), std::min<uint64_t>(end - at, buf.size()), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) return "the partial file is shorter than the bytes written";
    sha.update(buf.data(), static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  return "";
}

// Worker threads of one client: half the cores, at most kMaxWorkers.
size_t worker_count() {
  return std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, kMaxWorkers);
}

}  // namespace

// The SHA-256 of a partial file while it grows, so that the digest is ready
// soon after the last byte is written. Inline, the writer hands over each
// chunk as it lies in the transfer's own buffer (nothing is copied or queued)
// after the bytes a resumed file already held were read back. Following, a
// thread of its own reads the written bytes back from the file (the page
// cache) a little behind the writer, for a lone transfer or a large file that
// would otherwise write and hash on one thread. Either way the memory used is
// bounded.
class PartDigest {
 public:
  // `fd` is open for reading and stays open until finish() or destruction.
  PartDigest(int fd, uint64_t already, bool follow) : fd_(fd), written_(already) {
    if (follow) {
      thread_ = std::thread([this] { follow_writes(); });
    } else if (already > 0) {
      error_ = read_back(fd_, 0, already, sha_, buf_);
    }
  }
  ~PartDigest() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    wake();
    thread_.join();
  }
  PartDigest(const PartDigest&) = delete;
  PartDigest& operator=(const PartDigest&) = delete;

  // `len` bytes at `data` were just appended to the file.
  void wrote(const char* data, size_t len) {
    if (!thread_.joinable()) {
      if (error_.empty()) sha_.update(data, len);
      return;
    }
    written_ += len;
    if (waiting_) wake();
  }

  // The digest of everything written, once the writer is done.
  Result<std::string> finish() {
    if (thread_.joinable()) {
      closed_ = true;
      wake();
      thread_.join();
    }
    if (!error_.empty()) return Err(error_);
    return sha_.final_hex();
  }

 private:
  void wake() {
    std::lock_guard<std::mutex> lock(mu_);
    changed_.notify_one();
  }

  void follow_writes() {
    uint64_t hashed = 0;
    while (!stopping_) {
      uint64_t written = written_;
      if (hashed < written) {
        uint64_t len = std::min<uint64_t>(written - hashed, kReadBackPiece);
        error_ = read_back(fd_, hashed, len, sha_, buf_);
        if (!error_.empty()) return;
        hashed += len;
        continue;
      }
      if (closed_) return;
      std::unique_lock<std::mutex> lock(mu_);
      waiting_ = true;
      changed_.wait(lock, [&] { return stopping_ || closed_ || written_ > hashed; });
      waiting_ = false;
    }
  }

  const int fd_;
  std::atomic<uint64_t> written_;
  std::atomic<bool> waiting_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable changed_;
  std::thread thread_;
  // The hashing side's own; read by the writer only after the thread ended.
  Sha256 sha_;
  std::vector<char> buf_;
  std::string error_;
};

// What a stream shares with the workers that run its tasks: which task starts
// next, the destinations in flight, and the progress and answers for the
// thread that takes them.
class StreamState {
 public:
  struct Event {
    size_t index;
    std::optional<uint64_t> progress;        // a report of the task
    std::optional<Result<uint64_t>> answer;  // or its answer
  };

  StreamState(std::vector<DownloadTask> tasks, size_t concurrency, const LandingGate* gate)
      : tasks_(std::move(tasks)), concurrency_(concurrency), gate_(gate) {}

  const LandingGate* gate() const { return gate_; }

  const DownloadTask& task(size_t index) const { return tasks_[index]; }
  size_t size() const { return tasks_.size(); }

  // A free place: the next task in list order, unless its destination or
  // partial file is a place in flight (as another task's destination or
  // partial file: then it and the tasks behind it wait), a failure waits to
  // be taken, or every place is taken.
  std::optional<size_t> claim() {
    std::lock_guard<std::mutex> lock(mu_);
    if (held_ || next_ >= tasks_.size() || in_flight_ >= concurrency_) return std::nullopt;
    const std::string destination = tasks_[next_].destination.string();
    const std::string part = partial_path(tasks_[next_].destination).string();
    if (busy_.count(destination) || busy_.count(part)) {
      blocked_ = true;
      return std::nullopt;
    }
    busy_.insert(destination);
    busy_.insert(part);
    ++in_flight_;
    return next_++;
  }

  void progress(size_t index, uint64_t done) { post(Event{index, done, std::nullopt}); }

  // A verified file waits for the gate: its place goes to the next task.
  void vacate() {
    std::lock_guard<std::mutex> lock(mu_);
    --in_flight_;
  }

  // Called by a worker when a destination that a claim waited for is free.
  std::function<void()> on_freed;

  void answer(size_t index, Result<uint64_t> result, bool vacated) {
    bool failed = !result.ok();
    bool freed;
    {
      std::lock_guard<std::mutex> lock(mu_);
      busy_.erase(tasks_[index].destination.string());
      busy_.erase(partial_path(tasks_[index].destination).string());
      if (!vacated) --in_flight_;
      held_ = held_ || failed;
      freed = blocked_;
      blocked_ = false;
      events_.push_back(Event{index, std::nullopt, std::move(result)});
    }
    arrived_.notify_one();
    if (freed) on_freed();
  }

  // The next event; none once every task has answered and all is taken.
  std::optional<Event> take() {
    std::unique_lock<std::mutex> lock(mu_);
    arrived_.wait(lock, [&] { return !events_.empty() || answered_ == tasks_.size(); });
    if (events_.empty()) return std::nullopt;
    Event e = std::move(events_.front());
    events_.pop_front();
    if (e.answer) ++answered_;
    return e;
  }

  // Lets claims go on after a failure was taken; true when they were held.
  bool release() {
    std::lock_guard<std::mutex> lock(mu_);
    bool was = held_;
    held_ = false;
    return was;
  }

 private:
  void post(Event e) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back(std::move(e));
    }
    arrived_.notify_one();
  }

  std::vector<DownloadTask> tasks_;
  const size_t concurrency_;
  const LandingGate* const gate_;
  std::mutex mu_;
  std::condition_variable arrived_;
  size_t next_ = 0;
  size_t in_flight_ = 0;  // places taken: transfers under way
  size_t answered_ = 0;
  bool held_ = false;     // a failure was answered: start nothing until it is taken
  bool blocked_ = false;  // a claim waited for a destination in flight
  std::set<std::string> busy_;
  std::deque<Event> events_;
};

// One task of a stream, from its request to its answer, on one worker.
struct Transfer {
  enum class Next { kNone, kRedirect, kRepeat };

  size_t index = 0;
  const DownloadTask* task = nullptr;
  StreamState* stream = nullptr;
  const CancelFlag* cancel = nullptr;
  bool follow = false;
  std::filesystem::path part;
  std::string url;  // the address of the current exchange (after redirects)
  int redirects = 0;
  bool resume = false;
  uint64_t resume_len = 0;
  CURL* easy = nullptr;

  // The current exchange.
  http::Watch watch;
  std::string reason;
  bool head_done = false;
  bool decided = false;
  Next next = Next::kNone;
  std::optional<std::string> failure;

  // The partial file once opened.
  int fd = -1;
  uint64_t done = 0;
  uint64_t step = 0;
  std::unique_ptr<PartDigest> digest;
  bool vacated = false;  // verified, its place given up, waiting for the gate

  ~Transfer() {
    digest.reset();
    if (fd >= 0) ::close(fd);
    if (easy) curl_easy_cleanup(easy);
  }

  void report() {
    if (task->progress) stream->progress(index, done);
  }

  // What the answer's head asks for: another request, a failure, or the body.
  Status decide() {
    decided = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    if (http::is_redirect(status) && location) {
      next = Next::kRedirect;
      return Ok();
    }
    if (resume && status == 416) {
      next = Next::kRepeat;
      return Ok();
    }
    if (status >= 400 && status <= 599) {
      http::Response head;
      head.status = static_cast<int>(status);
      head.reason = reason;
      head.url = url;
      return http::error_for_status(head);
    }
    bool append = status == 206;
    // A link planted at the partial file's name is removed, never written
    // through. Readable too: the digest reads back what is already there.
    int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    fd = ::open(part.c_str(), flags, 0666);
    if (fd < 0 && errno == ELOOP && ::unlink(part.c_str()) == 0)
      fd = ::open(part.c_str(), flags, 0666);
    if (fd < 0) return Err(os_error(errno));
    done = append && resume ? resume_len : 0;
    digest = std::make_unique<PartDigest>(fd, done, follow);
    report();
    return Ok();
  }

  size_t on_body(const char* data, size_t len) {
    watch.received();
    if (!decided) {
      Status s = decide();
      if (!s.ok()) {
        failure = s.error();
        return 0;
      }
    }
    if (next != Next::kNone) return len;  // the body of a redirect or of a 416
    if (cancel->load()) {
      failure = kCancelled;
      return 0;
    }
    Status s = write_all(fd, data, len);
    if (!s.ok()) {
      failure = s.error();
      return 0;
    }
    digest->wrote(data, len);
    done += len;
    step += len;
    if (step >= PROGRESS_STEP) {
      step = 0;
      report();
    }
    return len;
  }

  void on_header(std::string_view line) {
    watch.received();
    if (std::optional<http::StatusLine> status = http::parse_status_line(line)) {
      head_done = false;
      reason = std::move(status->reason);
    } else if (line == "\r\n" || line == "\n") {
      head_done = true;
    }
  }

  static size_t body_cb(char* data, size_t size, size_t n, void* self) {
    return static_cast<Transfer*>(self)->on_body(data, size * n);
  }
  static size_t header_cb(char* data, size_t size, size_t n, void* self) {
    static_cast<Transfer*>(self)->on_header(std::string_view(data, size * n));
    return size * n;
  }
  Status prepare() {
    if (!easy) easy = curl_easy_init();
    if (!easy) return Err(http::kBuilderError);
    curl_easy_reset(easy);
    watch = http::Watch(cancel);
    reason.clear();
    head_done = decided = false;
    next = Next::kNone;
    failure.reset();
    std::string range = std::to_string(resume_len) + "-";
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    http::apply_rules(easy, http::loopback_address(url));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(easy, CURLOPT_RANGE, resume ? range.c_str() : nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::body_cb);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::header_cb);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    return Ok();
  }

  // The end of one exchange; the caller sends the next one when `next` asks,
  // and lands the file when it is verified.
  Status conclude(CURLcode rc) {
    if (failure) return Err(*failure);
    if (rc != CURLE_OK) {
      if (!head_done) return Err(http::for_url("error sending request", url));
      return Err(http::kBodyError);
    }
    if (!decided) BM_TRY(decide());
    switch (next) {
      case Next::kRedirect: {
        char* location = nullptr;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        if (++redirects > http::kMaxRedirects || !location)
          return Err(http::for_url("error following redirect", url));
        if (!http::allowed_address(location)) return Err(http::insecure_error(location));
        url = location;
        return Ok();
      }
      case Next::kRepeat:
        ::unlink(part.c_str());
        resume = false;
        resume_len = 0;
        url = task->url;
        redirects = 0;
        return Ok();
      case Next::kNone:
        break;
    }
    report();
    Result<std::string> got = digest->finish();
    digest.reset();
    int closing = fd;
    fd = -1;
    if (::close(closing) != 0) return Err(os_error(errno));
    if (!got.ok()) return std::move(got).take_error();
    if (*got != task->sha256) {
      ::unlink(part.c_str());
      return Err("sha256 mismatch for " + task->url + ": got " + *got + " want " + task->sha256);
    }
    return Ok();
  }

  // The verified file takes its final name.
  Status land() {
    if (::rename(part.c_str(), task->destination.c_str()) != 0) return Err(os_error(errno));
    return Ok();
  }
};

// A thread that drives transfers on a libcurl multi handle of its own, with
// its own connection cache. While a stream is attached it claims the stream's
// tasks as its places free up, so that a finished transfer is followed by the
// next one without a hand-over between threads.
class TransferWorker {
 public:
  explicit TransferWorker(long max_idle) {
    multi_ = curl_multi_init();
    if (!multi_) return;
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, max_idle);
    thread_ = std::thread([this] { run(); });
  }
  ~TransferWorker() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
      }
      kick();
      thread_.join();
    }
    if (multi_) curl_multi_cleanup(multi_);
  }
  TransferWorker(const TransferWorker&) = delete;
  TransferWorker& operator=(const TransferWorker&) = delete;

  bool ok() const { return multi_ != nullptr; }

  // Starts claiming the tasks of `stream`, up to `places` at a time.
  void attach(StreamState* stream, const CancelFlag* cancel, size_t places, bool follow) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stream_ = stream;
      cancel_ = cancel;
      places_ = places;
      follow_ = follow;
    }
    kick();
  }

  // Abandons the stream's transfers in flight (their ".part" files keep what
  // was written) and waits until the worker has let go of the stream.
  void detach() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!stream_) return;
    detaching_ = true;
    kicked_ = true;
    changed_.notify_all();
    curl_multi_wakeup(multi_);
    changed_.wait(lock, [&] { return !detaching_; });
  }

  // Makes the worker look for work now.
  void kick() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      kicked_ = true;
    }
    changed_.notify_all();
    curl_multi_wakeup(multi_);
  }

 private:
  void run() {
    for (;;) {
      StreamState* stream;
      {
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait(
            lock, [&] { return stopping_ || kicked_ || !running_.empty() || !landing_.empty(); });
        if (stopping_) break;
        if (detaching_) {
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

  // Abandons the transfers under way; verified files still take their names.
  void drop_all() {
    for (auto& t : running_) curl_multi_remove_handle(multi_, t->easy);
    running_.clear();
    if (!landing_.empty()) landing_.front()->stream->gate()->wait();
    for (auto& t : landing_) (void)t->land();
    landing_.clear();
  }

  // Lands the files held back once their gate is open (waiting for it when
  // `block`), and answers them.
  void land_held(StreamState& stream, bool block) {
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

  // Fills the worker's free places; tasks that end at once answer at once.
  void claim(StreamState& stream) {
    while (running_.size() < places_) {
      std::optional<size_t> index = stream.claim();
      if (!index) return;
      std::optional<Status> early = begin(stream, *index);
      if (early) finished(stream, *index, std::move(*early));
    }
  }

  // Starts task `index`; answers how it ended when it needs no transfer.
  std::optional<Status> begin(StreamState& stream, size_t index) {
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
      t->resume = true;
      t->resume_len = static_cast<uint64_t>(st.st_size);
    }
    if (!http::allowed_address(task.url)) return Err(http::insecure_error(task.url));
    if (Status s = send(*t); !s.ok()) return s;
    running_.push_back(std::move(t));
    return std::nullopt;
  }

  Status send(Transfer& t) {
    BM_TRY(t.prepare());
    if (curl_multi_add_handle(multi_, t.easy) != CURLM_OK) return Err(http::kBuilderError);
    return Ok();
  }

  static void finished(StreamState& stream, size_t index, Status s, bool vacated = false) {
    if (s.ok()) {
      stream.answer(index, stream.task(index).size, vacated);
    } else {
      stream.answer(index, std::move(s).take_error(), vacated);
    }
  }

  // Ends the transfers that their watch stops (a cancel, or a silent peer);
  // their partial files keep what arrived, for the next attempt to resume.
  void sweep(StreamState& stream) {
    for (size_t i = 0; i < running_.size();) {
      Transfer& t = *running_[i];
      std::optional<std::string> verdict = t.watch.verdict(t.url);
      if (!verdict) {
        ++i;
        continue;
      }
      curl_multi_remove_handle(multi_, t.easy);
      std::unique_ptr<Transfer> owned = std::move(running_[i]);
      running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
      finished(stream, owned->index, Err(*verdict));
    }
  }

  void collect(StreamState& stream) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode rc = msg->data.result;
      curl_multi_remove_handle(multi_, easy);
      auto it = std::find_if(running_.begin(), running_.end(),
                             [&](const auto& t) { return t->easy == easy; });
      if (it == running_.end()) continue;
      Transfer& t = **it;
      Status s = t.conclude(rc);
      bool again = s.ok() && t.next != Transfer::Next::kNone;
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

struct DownloadClient::Impl {
  std::vector<std::unique_ptr<TransferWorker>> workers;
};

DownloadClient::DownloadClient() : impl_(std::make_unique<Impl>()), http_(http::Client::pooled()) {}

DownloadClient::~DownloadClient() = default;

Result<std::unique_ptr<DownloadClient>> DownloadClient::create() {
  http::global_init();
  std::unique_ptr<DownloadClient> client(new DownloadClient());
  // The idle connections of all workers together stay within the client's bound.
  const size_t count = worker_count();
  const long idle = std::max<long>(1, kMaxIdleConnections / static_cast<long>(count));
  for (size_t i = 0; i < count; ++i) {
    auto worker = std::make_unique<TransferWorker>(idle);
    if (!worker->ok()) return Err(http::kBuilderError);
    client->impl_->workers.push_back(std::move(worker));
  }
  return client;
}

class DownloadStream::Impl {
 public:
  Impl(DownloadClient::Impl& client, std::vector<DownloadTask> tasks, const CancelFlag& cancel,
       size_t concurrency, const LandingGate* gate)
      : state_(std::move(tasks), std::max<size_t>(concurrency, 1), gate) {
    concurrency = std::max<size_t>(concurrency, 1);
    const size_t count = std::min(client.workers.size(), concurrency);
    const size_t places = (concurrency + count - 1) / count;
    for (size_t i = 0; i < count; ++i) workers_.push_back(client.workers[i].get());
    state_.on_freed = [this] { kick(); };
    // A lone transfer hashes on a thread beside its writes.
    for (TransferWorker* w : workers_) w->attach(&state_, &cancel, places, concurrency == 1);
  }

  ~Impl() {
    for (TransferWorker* w : workers_) w->detach();
  }

  std::optional<DownloadAnswer> next() {
    if (state_.release()) kick();
    for (;;) {
      std::optional<StreamState::Event> e = state_.take();
      if (!e) return std::nullopt;
      if (e->answer) return DownloadAnswer{e->index, std::move(*e->answer)};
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
