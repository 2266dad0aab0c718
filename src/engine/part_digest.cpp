/*
 * Computes a growing file's SHA-256 either from the chunks passed to wrote or on a thread that
 * reads them back. In the threaded mode the writer publishes a byte count in written_ and the
 * thread hashes towards it, sleeping when it has caught up. sha_ and error_ belong to the thread
 * until finish joins it.
 */
#include "engine/part_digest.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs.h"

namespace bm::engine {
namespace {

constexpr size_t kReadBackPiece = 1 << 20;

// Feeds `len` bytes of `fd` from offset `at` to `sha`; answers the failure's text, or "".
std::string read_back(int fd, uint64_t at, uint64_t len, Sha256& sha, std::vector<char>& buf) {
  buf.resize(kReadBackPiece);
  for (uint64_t end = at + len; at < end;) {
    // pread takes its own offset, so a writer sharing the descriptor keeps its file position.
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

}  // namespace

PartDigest::PartDigest(int fd, uint64_t already, bool follow) : fd_(fd), written_(already) {
  if (follow) {
    // Started in the body, once sha_, buf_ and error_ exist. The thread counts from zero, so it
    // also hashes the resumed bytes.
    thread_ = std::thread([this] { follow_writes(); });
  } else if (already > 0) {
    error_ = read_back(fd_, 0, already, sha_, buf_);
  }
}

PartDigest::~PartDigest() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  wake();
  thread_.join();
}

void PartDigest::wrote(const char* data, size_t len) {
  if (!thread_.joinable()) {
    if (error_.empty()) sha_.update(data, len);
    return;
  }
  written_ += len;
  // The count is raised before waiting_ is read, and the follower sets waiting_ before rechecking
  // the count, so one side sees the other.
  if (waiting_) wake();
}

Result<std::string> PartDigest::finish() {
  if (thread_.joinable()) {
    closed_ = true;
    wake();
    thread_.join();
  }
  if (!error_.empty()) return Err(error_);
  return sha_.final_hex();
}

void PartDigest::wake() {
  std::lock_guard<std::mutex> lock(mu_);
  changed_.notify_one();
}

void PartDigest::follow_writes() {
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

}  // namespace bm::engine
