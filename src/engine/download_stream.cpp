#include "engine/download_stream.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/fs.h"
#include "platform/sha256.h"

namespace bm::engine {
namespace {

constexpr long kBufferSize = 256 * 1024;
constexpr size_t kHashPiece = 1 << 20;
constexpr int kMaxRedirects = 10;
constexpr int kPollMs = 100;
constexpr char kBodyError[] = "error decoding response body";

std::string for_url(const char* what, const std::string& url) {
  return std::string(what) + " for url (" + url + ")";
}

std::string insecure(const std::string& url) {
  return "insecure address refused (only https, or http to a loopback host): " + url;
}

Status write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_error(errno));
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return Ok();
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Hashes received bytes on a thread of its own while the transfers go on, so
// that the digest is ready soon after a file's last byte has been written.
// The bytes of a resumed file that were already on disk are read back from the
// file first. One thread per client, shared by all of the client's transfers.
class HashWorker {
 public:
  struct Job {
    // Guarded by the worker's mutex.
    size_t pending = 0;  // pieces queued and not yet hashed
    bool closed = false;
    bool dropped = false;
    bool finished = false;
    std::string digest;
    std::string error;
    // Touched by the worker thread only.
    Sha256 sha;
  };
  using JobPtr = std::shared_ptr<Job>;

  ~HashWorker() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    work_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // A job whose first `already` bytes are read back from `path`.
  JobPtr start(const std::filesystem::path& path, uint64_t already) {
    auto job = std::make_shared<Job>();
    std::lock_guard<std::mutex> lock(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    if (already > 0) enqueue(job, Piece{job, {}, path, already});
    return job;
  }

  // Queues a copy of bytes just written; waits while too much is queued.
  void advance(const JobPtr& job, const char* data, size_t len) {
    std::unique_lock<std::mutex> lock(mu_);
    room_.wait(lock, [&] { return queued_ < kMaxQueued; });
    std::vector<char> bytes;
    if (!spare_.empty()) {
      bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    bytes.assign(data, data + len);
    queued_ += len;
    enqueue(job, Piece{job, std::move(bytes), {}, 0});
  }

  // Waits for the digest of everything queued.
  Result<std::string> finish(const JobPtr& job) {
    std::unique_lock<std::mutex> lock(mu_);
    job->closed = true;
    settle(*job);
    done_.wait(lock, [&] { return job->finished; });
    if (!job->error.empty()) return Err(job->error);
    return job->digest;
  }

  void drop(const JobPtr& job) {
    std::lock_guard<std::mutex> lock(mu_);
    job->dropped = true;
  }

 private:
  static constexpr size_t kMaxQueued = 16 << 20;
  static constexpr size_t kMaxSpare = 8;

  struct Piece {
    JobPtr job;
    std::vector<char> bytes;
    std::filesystem::path file;  // read back the first `file_bytes` of it instead
    uint64_t file_bytes = 0;
  };

  void enqueue(const JobPtr& job, Piece piece) {
    ++job->pending;
    queue_.push_back(std::move(piece));
    work_.notify_one();
  }

  // Ends a closed job once nothing of it is queued.
  void settle(Job& job) {
    if (!job.closed || job.pending > 0 || job.finished) return;
    if (job.error.empty()) job.digest = job.sha.final_hex();
    job.finished = true;
    done_.notify_all();
  }

  void run() {
    std::vector<char> buf;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Piece piece = std::move(queue_.front());
      queue_.pop_front();
      Job& job = *piece.job;
      bool skip = job.dropped || !job.error.empty();
      lock.unlock();
      std::string error;
      if (!skip && piece.file_bytes > 0) {
        error = read_back(piece.file, piece.file_bytes, job.sha, buf);
      } else if (!skip) {
        job.sha.update(piece.bytes.data(), piece.bytes.size());
      }
      lock.lock();
      if (!error.empty()) job.error = std::move(error);
      if (!piece.bytes.empty()) {
        queued_ -= piece.bytes.size();
        if (spare_.size() < kMaxSpare) spare_.push_back(std::move(piece.bytes));
        room_.notify_one();
      }
      --job.pending;
      settle(job);
    }
  }

  static std::string read_back(const std::filesystem::path& path, uint64_t len, Sha256& sha,
                               std::vector<char>& buf) {
    buf.resize(kHashPiece);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    std::string error;
    for (uint64_t at = 0; at < len && error.empty();) {
      ssize_t n =
          ::pread(fd, buf.data(), std::min<uint64_t>(len - at, buf.size()), static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = os_error(errno);
      if (n == 0) error = "the partial file is shorter than the bytes written";
      if (n > 0) {
        sha.update(buf.data(), static_cast<size_t>(n));
        at += static_cast<uint64_t>(n);
      }
    }
    ::close(fd);
    return error;
  }

  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::condition_variable done_;
  std::deque<Piece> queue_;
  std::vector<std::vector<char>> spare_;
  size_t queued_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

struct DownloadClient::Impl {
  CURLM* multi = nullptr;
  HashWorker hasher;
  bool streaming = false;

  ~Impl() {
    if (multi) curl_multi_cleanup(multi);
  }
};

DownloadClient::DownloadClient() : impl_(std::make_unique<Impl>()), http_(http::Client::pooled()) {}

DownloadClient::~DownloadClient() = default;

Result<std::unique_ptr<DownloadClient>> DownloadClient::create() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<DownloadClient> client(new DownloadClient());
  client->impl_->multi = curl_multi_init();
  if (!client->impl_->multi) return Err("builder error");
  curl_multi_setopt(client->impl_->multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
  return client;
}

// One task of a stream, from its request to its answer.
struct Transfer {
  enum class Next { kNone, kRedirect, kRepeat };

  size_t index = 0;
  DownloadTask* task = nullptr;
  const CancelFlag* cancel = nullptr;
  HashWorker* hasher = nullptr;
  std::filesystem::path part;
  std::string url;  // the address of the current exchange (after redirects)
  int redirects = 0;
  bool resume = false;
  uint64_t resume_len = 0;
  CURL* easy = nullptr;

  // The current exchange.
  std::string reason;
  bool head_done = false;
  bool decided = false;
  Next next = Next::kNone;
  std::optional<std::string> failure;

  // The partial file once opened.
  int fd = -1;
  uint64_t done = 0;
  uint64_t step = 0;
  HashWorker::JobPtr hash;

  ~Transfer() {
    if (fd >= 0) ::close(fd);
    if (hash) hasher->drop(hash);
    if (easy) curl_easy_cleanup(easy);
  }

  void report() {
    if (task->progress) task->progress(done);
  }

  // What the answer's head asks for: another request, a failure, or the body.
  Status decide() {
    decided = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    if (is_redirect(status) && location) {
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
    // A link planted at the partial file's name is removed, never written through.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    fd = ::open(part.c_str(), flags, 0666);
    if (fd < 0 && errno == ELOOP && ::unlink(part.c_str()) == 0)
      fd = ::open(part.c_str(), flags, 0666);
    if (fd < 0) return Err(os_error(errno));
    done = append && resume ? resume_len : 0;
    hash = hasher->start(part, done);
    report();
    return Ok();
  }

  size_t on_body(const char* data, size_t len) {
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
    hasher->advance(hash, data, len);
    done += len;
    step += len;
    if (step >= PROGRESS_STEP) {
      step = 0;
      report();
    }
    return len;
  }

  void on_header(std::string_view line) {
    if (line.rfind("HTTP/", 0) == 0) {
      head_done = false;
      size_t sp = line.find(' ');
      size_t sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
      reason.clear();
      if (sp2 != std::string_view::npos) {
        std::string_view rest = line.substr(sp2 + 1);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
        reason = std::string(rest);
      }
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
  // Lets a cancel interrupt a transfer that receives nothing.
  static int xfer_cb(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->cancel->load() ? 1 : 0;
  }

  Status prepare() {
    if (!easy) easy = curl_easy_init();
    if (!easy) return Err("builder error");
    curl_easy_reset(easy);
    reason.clear();
    head_done = decided = false;
    next = Next::kNone;
    failure.reset();
    std::string range = std::to_string(resume_len) + "-";
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(easy, CURLOPT_RANGE, resume ? range.c_str() : nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::body_cb);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::header_cb);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::xfer_cb);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    return Ok();
  }

  // The end of one exchange; the caller sends the next one when `next` asks.
  Status conclude(CURLcode rc) {
    if (failure) return Err(*failure);
    if (rc == CURLE_ABORTED_BY_CALLBACK) return Err(kCancelled);
    if (rc != CURLE_OK) {
      if (!head_done) return Err(for_url("error sending request", url));
      return Err(kBodyError);
    }
    if (!decided) BM_TRY(decide());
    switch (next) {
      case Next::kRedirect: {
        char* location = nullptr;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        if (++redirects > kMaxRedirects || !location)
          return Err(for_url("error following redirect", url));
        if (!http::allowed_address(location)) return Err(insecure(location));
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
    int closing = fd;
    fd = -1;
    if (::close(closing) != 0) return Err(os_error(errno));
    HashWorker::JobPtr job = std::move(hash);
    BM_ASSIGN_OR_RETURN(std::string got, hasher->finish(job));
    if (got != task->sha256) {
      ::unlink(part.c_str());
      return Err("sha256 mismatch for " + task->url + ": got " + got + " want " + task->sha256);
    }
    if (::rename(part.c_str(), task->destination.c_str()) != 0) return Err(os_error(errno));
    return Ok();
  }
};

class DownloadStream::Impl {
 public:
  Impl(DownloadClient::Impl& client, std::vector<DownloadTask> tasks, const CancelFlag& cancel,
       size_t concurrency)
      : client_(client),
        tasks_(std::move(tasks)),
        cancel_(cancel),
        concurrency_(std::max<size_t>(concurrency, 1)) {
    client_.streaming = true;
  }

  ~Impl() {
    for (auto& t : running_) curl_multi_remove_handle(client_.multi, t->easy);
    running_.clear();
    client_.streaming = false;
  }

  std::optional<DownloadAnswer> next() {
    for (;;) {
      fill();
      if (!ready_.empty()) {
        DownloadAnswer a = std::move(ready_.front());
        ready_.pop_front();
        return a;
      }
      if (running_.empty()) return std::nullopt;
      int still = 0;
      curl_multi_perform(client_.multi, &still);
      collect();
      if (ready_.empty()) curl_multi_poll(client_.multi, nullptr, 0, kPollMs, nullptr);
    }
  }

 private:
  // Starts tasks in list order while places are free; a task whose
  // destination is in flight waits, and so do the tasks behind it.
  void fill() {
    while (ready_.empty() && running_.size() < concurrency_ && next_ < tasks_.size()) {
      if (busy_.count(tasks_[next_].destination.string())) return;
      start(next_++);
    }
  }

  void answer(size_t index, Result<uint64_t> result) {
    ready_.push_back(DownloadAnswer{index, std::move(result)});
  }

  void start(size_t index) {
    DownloadTask& task = tasks_[index];
    struct stat st {};
    if (::stat(task.destination.c_str(), &st) == 0) {
      Result<std::string> present = sha256_file(task.destination);
      if (present.ok() && *present == task.sha256) return answer(index, task.size);
    }
    if (task.destination.has_parent_path()) {
      Status made = create_folders(task.destination.parent_path());
      if (!made.ok()) return answer(index, std::move(made).take_error());
    }
    auto t = std::make_unique<Transfer>();
    t->index = index;
    t->task = &task;
    t->cancel = &cancel_;
    t->hasher = &client_.hasher;
    t->part = partial_path(task.destination);
    t->url = task.url;
    // Only a regular file holds bytes to resume from; a link there is no partial file.
    if (::lstat(t->part.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      t->resume = true;
      t->resume_len = static_cast<uint64_t>(st.st_size);
    }
    if (!http::allowed_address(task.url)) return answer(index, Err(insecure(task.url)));
    if (Status s = send(*t); !s.ok()) return answer(index, std::move(s).take_error());
    busy_.insert(task.destination.string());
    running_.push_back(std::move(t));
  }

  Status send(Transfer& t) {
    BM_TRY(t.prepare());
    if (curl_multi_add_handle(client_.multi, t.easy) != CURLM_OK) return Err("builder error");
    return Ok();
  }

  void collect() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(client_.multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode rc = msg->data.result;
      curl_multi_remove_handle(client_.multi, easy);
      auto it = std::find_if(running_.begin(), running_.end(),
                             [&](const auto& t) { return t->easy == easy; });
      if (it == running_.end()) continue;
      Transfer& t = **it;
      Status s = t.conclude(rc);
      bool again = s.ok() && t.next != Transfer::Next::kNone;
      if (again) s = send(t);
      if (again && s.ok()) continue;
      size_t index = t.index;
      busy_.erase(t.task->destination.string());
      running_.erase(it);
      if (s.ok()) {
        answer(index, tasks_[index].size);
      } else {
        answer(index, std::move(s).take_error());
      }
    }
  }

  DownloadClient::Impl& client_;
  std::vector<DownloadTask> tasks_;
  const CancelFlag& cancel_;
  const size_t concurrency_;
  size_t next_ = 0;
  std::vector<std::unique_ptr<Transfer>> running_;
  std::deque<DownloadAnswer> ready_;
  std::set<std::string> busy_;
};

DownloadStream::DownloadStream(DownloadClient& client, std::vector<DownloadTask> tasks,
                               const CancelFlag& cancel, size_t concurrency)
    : impl_(std::make_unique<Impl>(client.impl(), std::move(tasks), cancel, concurrency)) {}

DownloadStream::~DownloadStream() = default;

std::optional<DownloadAnswer> DownloadStream::next() { return impl_->next(); }

}  // namespace bm::engine
