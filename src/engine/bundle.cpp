#include "engine/bundle.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/progress_pace.h"
#include "engine/sync_paths.h"
#include "library/folder_files.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/program_file.h"
#include "platform/safe_path.h"
#include "platform/sha256.h"
#include "platform/unicode.h"
#include "service/client.h"

namespace bm::engine {
namespace {

// What the I/O layer says when a fixed-width field is cut short.
constexpr char kUnexpectedEof[] = "unexpected end of file";

uint64_t big_endian(const unsigned char* p, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

bool BundleReader::gather(std::string_view& input, size_t width) {
  size_t take = std::min(width - field_fill_, input.size());
  std::copy_n(input.data(), take, field_.data() + field_fill_);
  field_fill_ += take;
  input.remove_prefix(take);
  if (field_fill_ < width) return false;
  field_fill_ = 0;
  return true;
}

BundleReader::Item BundleReader::fail(std::string text) {
  state_ = State::kError;
  error_ = std::move(text);
  return Item::kError;
}

BundleReader::Item BundleReader::next(std::string_view& input) {
  piece_ = {};
  switch (state_) {
    case State::kNameLength:
      if (!gather(input, 4)) return Item::kNeedInput;
      name_length_ = static_cast<uint32_t>(big_endian(field_.data(), 4));
      if (name_length_ == 0) {
        state_ = State::kEnd;
        return Item::kEnd;
      }
      if (name_length_ > kMaxNameLength) return fail("path too long in stream");
      name_.clear();
      state_ = State::kName;
      [[fallthrough]];
    case State::kName: {
      size_t take = std::min<size_t>(name_length_ - name_.size(), input.size());
      name_.append(input.data(), take);
      input.remove_prefix(take);
      if (name_.size() < name_length_) return Item::kNeedInput;
      if (to_valid_utf8(name_) != name_) return fail("bad path in stream");
      state_ = State::kSize;
      [[fallthrough]];
    }
    case State::kSize:
      if (!gather(input, 8)) return Item::kNeedInput;
      size_ = remaining_ = big_endian(field_.data(), 8);
      state_ = State::kContent;
      return Item::kRecord;
    case State::kContent: {
      if (remaining_ == 0) {
        state_ = State::kNameLength;
        return Item::kRecordEnd;
      }
      if (input.empty()) return Item::kNeedInput;
      size_t take = static_cast<size_t>(std::min<uint64_t>({remaining_, input.size(), kMaxPiece}));
      piece_ = input.substr(0, take);
      input.remove_prefix(take);
      remaining_ -= take;
      return Item::kContent;
    }
    case State::kEnd:
      return Item::kEnd;
    case State::kError:
      return Item::kError;
  }
  return Item::kError;
}

std::optional<std::string> BundleReader::end_of_input() const {
  switch (state_) {
    case State::kEnd:
      return std::nullopt;
    case State::kError:
      return error_;
    case State::kContent:
      return std::string(remaining_ > 0 ? "unexpected end of stream" : kUnexpectedEof);
    default:
      return std::string(kUnexpectedEof);
  }
}

json::Value bundle_request(const std::string& slug, const std::string& platform,
                           const std::vector<FileEntry>& to_fetch) {
  json::Value paths = json::Value::array();
  for (const FileEntry& e : to_fetch) paths.push_back(e.path);
  return service::body_object(
      {{"game", slug}, {"paths", std::move(paths)}, {"platform", platform}});
}

namespace {

// Hashes the received records on one thread and writes them on another, so
// that reading the stream, hashing and writing the files overlap. The reader
// packs records into batches of about a megabyte that pass through two short
// queues, so the threads wake once per batch and not once per record; batches
// go round instead of being allocated. Records are handled strictly in stream
// order, one open file at a time, and a record's digest reaches the writer
// with its end; a failure stops both, and the reader learns of it at its next
// hand-over. Progress reports and state file checkpoints come from the
// writer, after each record's check.
class RecordWriter {
 public:
  RecordWriter(const InstallJob& job, const SyncPlan& plan, uint64_t done, uint64_t total)
      : job_(job),
        expected_(path_to_hash(plan.to_fetch)),
        requested_(path_to_entry(plan.to_fetch)),
        done_(done),
        total_(total) {
    std::unordered_set<std::string> paths;
    for (const auto& [path, entry] : requested_) paths.insert(path);
    checkpoint_ = entries_outside(job.manifest.files, paths);
    batch_ = spare_batch();
    hasher_ = std::thread([this] { hash(); });
    thread_ = std::thread([this] { work(); });
  }
  ~RecordWriter() { (void)stop(); }

  bool requested(const std::string& name) const { return requested_.count(name) > 0; }

  // The reading thread's side. What goes into the batch reaches the writer
  // with the batch; the hand-overs answer the writer's failure once it has one.
  void begin(const std::string& name, uint64_t size) {
    batch_.tasks.push_back(Task{Task::kBegin, name, size, 0, 0, {}});
  }
  Status content(std::string_view piece) {
    while (!piece.empty()) {
      size_t room = kBatchBytes - batch_.bytes.size();
      if (room == 0) {
        BM_TRY(flush());
        continue;
      }
      size_t take = std::min(piece.size(), room);
      append(piece.substr(0, take));
      piece.remove_prefix(take);
    }
    return Ok();
  }
  void end() { batch_.tasks.push_back(Task{Task::kEnd, {}, 0, 0, 0, {}}); }
  // Hands the batch being filled to the hasher.
  Status flush() {
    if (batch_.tasks.empty()) return Ok();
    last_flush_ = std::chrono::steady_clock::now();
    Batch full = std::move(batch_);
    batch_ = spare_batch();
    return hand_over(to_hash_, hash_ready_, hash_room_, std::move(full));
  }
  // Called whenever the reader has used up what the network gave it: a slow
  // stream still reaches the files, and the progress, within a moment.
  Status flush_if_due() {
    if (std::chrono::steady_clock::now() - last_flush_ < kFlushAfter) return Ok();
    return flush();
  }
  // Hands over the bytes of a record cut short, then waits for the writer.
  Status stop() {
    // A failure here is the writer's own, answered below.
    Status handed = flush();
    (void)handed;
    {
      std::unique_lock<std::mutex> lock(mu_);
      closing_ = true;
    }
    hash_ready_.notify_all();
    if (hasher_.joinable()) hasher_.join();
    if (thread_.joinable()) thread_.join();
    if (failure_) return Err(*failure_);
    return Ok();
  }
  // After stop(): the requested paths that arrived with their content.
  const std::unordered_set<std::string>& arrived() const { return arrived_; }

 private:
  struct Task {
    enum Kind { kBegin, kBytes, kEnd } kind;
    std::string name;
    uint64_t size;
    size_t offset, length;  // of a kBytes task, within its batch's bytes
    std::string digest;     // of the record's content, on kEnd once hashed
  };
  struct Batch {
    std::vector<char> bytes;
    std::vector<Task> tasks;
  };
  static constexpr size_t kBatchBytes = 1 << 20;
  static constexpr std::chrono::milliseconds kFlushAfter{100};
  // Batches in flight per queue: enough to keep the threads busy, few enough
  // that a failure or a cancellation is seen soon after it happens.
  static constexpr size_t kQueued = 4;

  // Content joins the batch's last piece when that one is of the same record.
  void append(std::string_view piece) {
    size_t at = batch_.bytes.size();
    batch_.bytes.insert(batch_.bytes.end(), piece.begin(), piece.end());
    if (!batch_.tasks.empty() && batch_.tasks.back().kind == Task::kBytes) {
      batch_.tasks.back().length += piece.size();
    } else {
      batch_.tasks.push_back(Task{Task::kBytes, {}, 0, at, piece.size(), {}});
    }
  }

  Batch spare_batch() {
    Batch batch;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!spare_.empty()) {
        batch = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    batch.bytes.clear();
    batch.tasks.clear();
    batch.bytes.reserve(kBatchBytes);
    return batch;
  }

  void give_back(Batch batch) {
    std::lock_guard<std::mutex> lock(mu_);
    if (spare_.size() < 2 * kQueued + 2) spare_.push_back(std::move(batch));
  }

  // Puts `batch` on `queue` once it has room; `ready` wakes its taker.
  Status hand_over(std::deque<Batch>& queue, std::condition_variable& ready,
                   std::condition_variable& room, Batch batch) {
    std::unique_lock<std::mutex> lock(mu_);
    room.wait(lock, [&] { return failure_ || queue.size() < kQueued; });
    if (failure_) return Err(*failure_);
    queue.push_back(std::move(batch));
    if (queue.size() == 1) ready.notify_one();
    return Ok();
  }

  // The next batch of `queue`; none once `done` holds and the queue is empty.
  template <typename Done>
  std::optional<Batch> take(std::deque<Batch>& queue, std::condition_variable& ready,
                            std::condition_variable& room, Done done) {
    std::unique_lock<std::mutex> lock(mu_);
    ready.wait(lock, [&] { return done() || !queue.empty(); });
    if (queue.empty()) return std::nullopt;
    Batch batch = std::move(queue.front());
    queue.pop_front();
    if (queue.size() + 1 == kQueued) room.notify_one();
    return batch;
  }

  // Hashes each record's content on its way from the reader to the writer,
  // so that hashing and writing overlap.
  void hash() {
    Sha256 digest;
    while (std::optional<Batch> batch =
               take(to_hash_, hash_ready_, hash_room_, [this] { return closing_ || failure_; })) {
      for (Task& task : batch->tasks) {
        if (task.kind == Task::kBytes)
          digest.update(batch->bytes.data() + task.offset, task.length);
        if (task.kind == Task::kEnd) task.digest = digest.final_hex();
        if (task.kind == Task::kBegin) digest = Sha256();
      }
      if (!hand_over(to_write_, write_ready_, write_room_, std::move(*batch)).ok()) break;
    }
    std::lock_guard<std::mutex> lock(mu_);
    hashed_ = true;
    write_ready_.notify_one();
  }

  void work() {
    while (std::optional<Batch> batch =
               take(to_write_, write_ready_, write_room_, [this] { return hashed_; })) {
      Status s = Ok();
      for (Task& task : batch->tasks) {
        // What is queued after a cancel is neither written nor reported.
        s = job_.cancel.load() ? Err(kCancelled) : handle(*batch, task);
        if (!s.ok()) break;
      }
      give_back(std::move(*batch));
      if (!s.ok()) {
        std::lock_guard<std::mutex> lock(mu_);
        failure_ = s.error();
        to_hash_.clear();
        to_write_.clear();
        hash_ready_.notify_all();
        hash_room_.notify_all();
        write_room_.notify_all();
        break;
      }
    }
    if (file_.valid()) ::close(file_.release());
  }

  Status handle(const Batch& batch, Task& task) {
    switch (task.kind) {
      case Task::kBegin: {
        name_ = std::move(task.name);
        size_ = task.size;
        forget_arrival();
        BM_ASSIGN_OR_RETURN(file_, create_file_below(job_.folder, name_));
        head_ = ProgramHead();
        return Ok();
      }
      case Task::kBytes:
        return write(batch.bytes.data() + task.offset, task.length);
      case Task::kEnd:
        return end_record(task.digest);
    }
    return Ok();
  }

  // Cut at the progress steps, so that reports land on whole steps of the record.
  Status write(const char* data, size_t size) {
    if (programs_executable(job_)) head_.next(file_.get(), std::string_view(data, size));
    while (size > 0) {
      size_t take = static_cast<size_t>(std::min<uint64_t>(size, pace_.to_next_step()));
      if (Status s = write_all(file_.get(), data, take); !s.ok())
        return Err(fs_error("write", job_.folder / name_, s.error()));
      data += take;
      size -= take;
      done_ += take;
      if (pace_.wrote(take)) report();
    }
    return Ok();
  }

  // A file sent again is rewritten from its first byte: until the new record verifies, it is
  // no longer known to be present, and a checkpoint that listed it is taken back first.
  void forget_arrival() {
    if (!arrived_.erase(name_)) return;
    std::erase_if(checkpoint_, [&](const FileEntry& e) { return e.path == name_; });
    if (checkpointed_) (void)library::write_state(job_.folder, checkpoint_);
  }

  Status end_record(const std::string& digest) {
    if (programs_executable(job_)) head_.complete(file_.get());
    if (::close(file_.release()) != 0) return Err(fs_error("write", job_.folder / name_, errno));
    if (digest != expected_.at(name_)) return Err("sha256 mismatch for " + name_);
    checkpoint_.push_back(requested_.at(name_));
    arrived_.insert(name_);
    report();
    since_checkpoint_ += size_;
    if (since_checkpoint_ >= STATE_CHECKPOINT) {
      since_checkpoint_ = 0;
      checkpointed_ = true;
      (void)library::write_state(job_.folder, checkpoint_);
    }
    return Ok();
  }

  void report() {
    pace_.reported();
    job_.progress(ProgressUpdate{"", done_, total_});
  }

  const InstallJob& job_;
  const std::unordered_map<std::string, std::string> expected_;
  const std::unordered_map<std::string, FileEntry> requested_;
  Batch batch_;  // the reading thread's batch being filled
  std::chrono::steady_clock::time_point last_flush_ = std::chrono::steady_clock::now();

  std::mutex mu_;
  std::condition_variable hash_ready_, hash_room_, write_ready_, write_room_;
  std::deque<Batch> to_hash_;
  std::deque<Batch> to_write_;
  std::vector<Batch> spare_;
  bool closing_ = false;  // the reader is done
  bool hashed_ = false;   // the hasher is done
  std::optional<std::string> failure_;
  std::thread hasher_;
  std::thread thread_;

  // The writer thread's own.
  std::vector<FileEntry> checkpoint_;
  std::unordered_set<std::string> arrived_;
  std::string name_;
  uint64_t size_ = 0;
  UniqueFd file_;
  ProgramHead head_;  // of the open file
  uint64_t done_;
  const uint64_t total_;
  ProgressPace pace_;
  uint64_t since_checkpoint_ = 0;
  bool checkpointed_ = false;  // a state file was written during this stream
};

// One run of the bundle: the stream read on the install's thread, the files
// written by a RecordWriter.
class BundleRun {
 public:
  BundleRun(const InstallJob& job, const SyncPlan& plan) : job_(job), plan_(plan) {
    for (const FileEntry& e : job.manifest.files) total_ += e.size;
    uint64_t missing = 0;
    for (const FileEntry& e : plan.to_fetch) missing += e.size;
    done_ = total_ - std::min(missing, total_);
  }

  Status run() {
    job_.progress(ProgressUpdate{"", done_, total_});
    json::Value body = bundle_request(job_.slug, job_.platform, plan_.to_fetch);
    http::Request request = service::post(job_.service_base, "/bundle", &body, &job_.token);
    request.cancel = &job_.cancel;
    RecordWriter writer(job_, plan_, done_, total_);
    writer_ = &writer;
    Result<http::Response> answer = job_.client.http().stream(
        request,
        [&request](const http::Response& head) {
          if (!head.url.empty()) return http::error_for_status(head);
          http::Response named = head;  // the status text names the address
          named.url = request.url;
          return http::error_for_status(named);
        },
        [this](std::string_view chunk) { return take(chunk); });
    Status written = writer.stop();
    if (failure_) return Err(*failure_);
    if (!written.ok()) return written;
    if (ended_) return finish(writer.arrived());
    if (!answer.ok()) return std::move(answer).take_error();
    return Err(*reader_.end_of_input());
  }

 private:
  // Feeds one piece of the body to the reader; an error stops the transfer.
  Status take(std::string_view chunk) {
    for (;;) {
      if (job_.cancel.load()) return fail(kCancelled);
      Status step = Ok();
      switch (reader_.next(chunk)) {
        case BundleReader::Item::kNeedInput:
          step = writer_->flush_if_due();
          if (!step.ok()) return fail(step.error());
          return Ok();
        case BundleReader::Item::kError:
          return fail(reader_.error());
        case BundleReader::Item::kRecord:
          step = begin_record();
          break;
        case BundleReader::Item::kContent:
          if (keep_) step = writer_->content(reader_.piece());
          break;
        case BundleReader::Item::kRecordEnd:
          if (keep_) writer_->end();
          break;
        case BundleReader::Item::kEnd:
          ended_ = true;
          return Err("end of bundle");  // stops the transfer: nothing after it is read
      }
      if (!step.ok()) return fail(step.error());
    }
  }

  Status fail(const std::string& text) {
    failure_ = text;
    return Err(text);
  }

  // Records whose name was not requested are read and dropped.
  Status begin_record() {
    const std::string& name = reader_.name();
    if (!safe_join(job_.folder, name)) return Err(unsafe_path(name));
    keep_ = writer_->requested(name);
    if (keep_) writer_->begin(name, reader_.size());
    return Ok();
  }

  Status finish(const std::unordered_set<std::string>& arrived) {
    for (const FileEntry& e : plan_.to_fetch) {
      if (!arrived.count(e.path)) return Err("bundle ended without " + e.path);
    }
    remove_dropped(job_.folder, plan_.to_remove, job_.manifest.files);
    BM_TRY(library::write_state(job_.folder, job_.manifest.files));
    return library::write_marker_p(job_.folder, job_.slug, job_.manifest.version, job_.platform,
                                   job_.manifest.files);
  }

  const InstallJob& job_;
  const SyncPlan& plan_;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  BundleReader reader_;
  RecordWriter* writer_ = nullptr;
  bool keep_ = false;
  bool ended_ = false;
  std::optional<std::string> failure_;
};

}  // namespace

Status sync_download_bundle(const InstallJob& job, const SyncPlan& plan) {
  return BundleRun(job, plan).run();
}

}  // namespace bm::engine
