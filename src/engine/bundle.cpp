#include "engine/bundle.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/sync_paths.h"
#include "library/folder_files.h"
#include "platform/fs.h"
#include "platform/http.h"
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
  return service::body_object({{"game", slug}, {"paths", std::move(paths)}, {"platform", platform}});
}

namespace {

// One run of the bundle: the reader's items turned into files, reports and
// checkpoints.
class BundleRun {
 public:
  BundleRun(const InstallJob& job, const SyncPlan& plan)
      : job_(job), plan_(plan), expected_(path_to_hash(plan.to_fetch)),
        requested_(path_to_entry(plan.to_fetch)) {
    for (const FileEntry& e : job.manifest.files) total_ += e.size;
    uint64_t missing = 0;
    for (const FileEntry& e : plan.to_fetch) missing += e.size;
    done_ = total_ - std::min(missing, total_);
    std::unordered_set<std::string> paths;
    for (const auto& [path, entry] : requested_) paths.insert(path);
    checkpoint_ = entries_outside(job.manifest.files, paths);
    buffer_.resize(BundleReader::kMaxPiece);
  }

  Status run() {
    report();
    json::Value body = bundle_request(job_.slug, job_.platform, plan_.to_fetch);
    http::Request request = service::post(job_.service_base, "/bundle", &body, &job_.token);
    Result<http::Response> answer = job_.client.http().stream(
        request,
        [&request](const http::Response& head) {
          if (!head.url.empty()) return http::error_for_status(head);
          http::Response named = head;  // the status text names the address
          named.url = request.url;
          return http::error_for_status(named);
        },
        [this](std::string_view chunk) { return take(chunk); });
    Status closed = close_file();
    if (ended_) return finish();
    if (failure_) return Err(*failure_);
    if (!answer.ok()) return std::move(answer).take_error();
    if (!closed.ok()) return closed;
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
          return Ok();
        case BundleReader::Item::kError:
          return fail(reader_.error());
        case BundleReader::Item::kRecord:
          step = begin_record();
          break;
        case BundleReader::Item::kContent:
          step = write(reader_.piece());
          break;
        case BundleReader::Item::kRecordEnd:
          step = end_record();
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

  Status begin_record() {
    const std::string& name = reader_.name();
    if (!safe_join(job_.folder, name)) return Err(unsafe_path(name));
    keep_ = requested_.count(name) > 0;
    step_ = 0;
    if (!keep_) return Ok();
    BM_ASSIGN_OR_RETURN(file_, create_file_below(job_.folder, name));
    return Ok();
  }

  // Content is taken in whole 64 KiB blocks (the last one of a record may be
  // shorter): each block is written, hashed and counted at once.
  Status write(std::string_view piece) {
    if (!keep_) return Ok();
    while (!piece.empty()) {
      size_t take = std::min(piece.size(), buffer_.size() - fill_);
      std::copy_n(piece.data(), take, buffer_.data() + fill_);
      fill_ += take;
      piece.remove_prefix(take);
      if (fill_ == buffer_.size()) BM_TRY(take_block());
    }
    return Ok();
  }

  Status take_block() {
    size_t n = fill_;
    fill_ = 0;
    digest_.update(buffer_.data(), n);
    BM_TRY(write_all(file_.get(), buffer_.data(), n));
    done_ += n;
    step_ += n;
    if (step_ >= PROGRESS_STEP) {
      step_ = 0;
      report();
    }
    return Ok();
  }

  // Bytes received so far stay in the file, also when the stream fails.
  Status close_file() {
    if (!file_.valid()) return Ok();
    size_t n = fill_;
    fill_ = 0;
    Status written = write_all(file_.get(), buffer_.data(), n);
    int rc = ::close(file_.release());
    if (!written.ok()) return written;
    if (rc != 0) return Err(os_error(errno));
    return Ok();
  }

  Status end_record() {
    if (!keep_) return Ok();
    if (fill_ > 0) BM_TRY(take_block());
    BM_TRY(close_file());
    const std::string& name = reader_.name();
    if (digest_.final_hex() != expected_.at(name)) return Err("sha256 mismatch for " + name);
    checkpoint_.push_back(requested_.at(name));
    arrived_.insert(name);
    report();
    since_checkpoint_ += reader_.size();
    if (since_checkpoint_ >= STATE_CHECKPOINT) {
      since_checkpoint_ = 0;
      (void)library::write_state(job_.folder, checkpoint_);
    }
    return Ok();
  }

  Status finish() {
    for (const FileEntry& e : plan_.to_fetch) {
      if (!arrived_.count(e.path)) return Err("bundle ended without " + e.path);
    }
    remove_dropped(job_.folder, plan_.to_remove, job_.manifest.files);
    BM_TRY(library::write_state(job_.folder, job_.manifest.files));
    return library::write_marker_p(job_.folder, job_.slug, job_.manifest.version, job_.platform,
                                   job_.manifest.files);
  }

  void report() { job_.progress(ProgressUpdate{"", done_, total_}); }

  const InstallJob& job_;
  const SyncPlan& plan_;
  const std::unordered_map<std::string, std::string> expected_;
  const std::unordered_map<std::string, FileEntry> requested_;
  std::vector<FileEntry> checkpoint_;
  std::unordered_set<std::string> arrived_;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  uint64_t step_ = 0;
  uint64_t since_checkpoint_ = 0;

  BundleReader reader_;
  bool keep_ = false;
  UniqueFd file_;
  Sha256 digest_;
  std::vector<char> buffer_;
  size_t fill_ = 0;

  bool ended_ = false;
  std::optional<std::string> failure_;
};

}  // namespace

Status sync_download_bundle(const InstallJob& job, const SyncPlan& plan) {
  return BundleRun(job, plan).run();
}

}  // namespace bm::engine
