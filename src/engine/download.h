// Verified, resumable downloads of release files from signed addresses.
//
// A file is received into "<destination>.part" (resumed with a Range request
// when that file holds bytes), and takes its final name only once its SHA-256
// equals the release's digest. All transfers of one install run on the
// install's own DownloadClient: a few worker threads, each driving a libcurl
// multi handle of its own (see download_stream.h for many files at once).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/http.h"
#include "platform/result.h"

namespace bm::engine {

// A download's progress is reported once per this many bytes written, or
// once per PROGRESS_INTERVAL while it writes, whichever comes first.
inline constexpr uint64_t PROGRESS_STEP = 256ull * 1024;
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{500};
// Downloads of one batch in flight at once.
inline constexpr size_t DOWNLOAD_CONCURRENCY = 24;
// Idle connections the download client keeps for reuse.
inline constexpr long kMaxIdleConnections = 16;

using http::kCancelled;

using CancelFlag = std::atomic<bool>;
// Receives the number of bytes of the file held so far.
using ByteProgress = std::function<void(uint64_t done)>;

// `destination` with ".part" appended to its last component.
std::filesystem::path partial_path(const std::filesystem::path& destination);
// The bytes a stopped download of `destination` left in its partial file,
// which the next one resumes from; 0 when there is none (a link counts as none).
uint64_t partial_bytes(const std::filesystem::path& destination);

// The transfer machinery of one install: worker threads, each with a libcurl
// multi handle and its own connection cache, that hash received files while
// they are still arriving. Used from one thread at a time.
class DownloadClient {
 public:
  // Fails with the HTTP client's message when libcurl cannot be set up.
  static Result<std::unique_ptr<DownloadClient>> create();
  ~DownloadClient();
  DownloadClient(const DownloadClient&) = delete;
  DownloadClient& operator=(const DownloadClient&) = delete;

  // A client for single requests of the install (the bundle stream) that
  // reuses its own connections.
  const http::Client& http() const { return http_; }

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  DownloadClient();
  std::unique_ptr<Impl> impl_;
  http::Client http_;
};

// Brings `url` to `destination` unless that file already has `expected_sha256`
// (then no request is made). `progress` hears the starting count, every
// PROGRESS_STEP or PROGRESS_INTERVAL (see ProgressPace) and the end of the
// body. Fails with "cancelled" once `cancel` is set (the ".part" bytes stay for the next attempt),
// with "sha256 mismatch for URL: got X want Y" (the ".part" file deleted), or with the HTTP
// client's or the file system's message. The address must be https, or http to a loopback host.
Status download_verified_progress(DownloadClient& client, const std::string& url,
                                  const std::filesystem::path& destination,
                                  const std::string& expected_sha256, const CancelFlag& cancel,
                                  const ByteProgress& progress);

Status download_verified(DownloadClient& client, const std::string& url,
                         const std::filesystem::path& destination,
                         const std::string& expected_sha256, const CancelFlag& cancel);

}  // namespace bm::engine
