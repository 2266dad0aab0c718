/*
 * Sets up the worker threads that carry an install's transfers and offers single downloads on top
 * of them. The three single-file calls form a chain: each fills in what its caller left out, down
 * to download_task, which runs a stream of one task and takes its one answer. The helpers for the
 * partial file name and its size need no client.
 */
#include "engine/download.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/download_stream.h"
#include "engine/transfer_worker.h"
#include "platform/http_rules.h"

namespace bm::engine {
namespace {

constexpr size_t kMaxWorkers = 4;

// Worker threads of one client: half the cores, at most kMaxWorkers.
size_t worker_count() {
  // hardware_concurrency() may answer 0 when the count is unknown, and the lower bound still gives
  // one worker. 6 cores give 3 workers, 16 give 8, cut to 4.
  return std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, kMaxWorkers);
}

}  // namespace

DownloadClient::DownloadClient() : impl_(std::make_unique<Impl>()), http_(http::Client::pooled()) {}

DownloadClient::~DownloadClient() = default;

Result<std::unique_ptr<DownloadClient>> DownloadClient::create() {
  http::global_init();
  std::unique_ptr<DownloadClient> client(new DownloadClient());
  // The idle connections of all workers together stay within the client's bound.
  const size_t count = worker_count();
  // Rounded down to keep the sum within the bound: 3 workers get 5 each, 15 of the 16.
  const long idle = std::max<long>(1, kMaxIdleConnections / static_cast<long>(count));
  for (size_t i = 0; i < count; ++i) {
    auto worker = std::make_unique<TransferWorker>(idle);
    // One failed worker fails the whole client; those already made go with it.
    if (!worker->ok()) return Err(http::kBuilderError);
    client->impl_->workers.push_back(std::move(worker));
  }
  return client;
}

std::filesystem::path partial_path(const std::filesystem::path& destination) {
  std::filesystem::path part = destination;
  // Appends to the text without a separator, where /= would add a component: "a/b.zip" becomes
  // "a/b.zip.part".
  part += ".part";
  return part;
}

uint64_t partial_bytes(const std::filesystem::path& destination) {
  struct stat st;
  // lstat does not follow links, so a link fails the regular file test.
  if (::lstat(partial_path(destination).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

Status download_verified_progress(DownloadClient& client, const std::string& url,
                                  const std::filesystem::path& destination,
                                  const std::string& expected_sha256, const CancelFlag& cancel,
                                  const ByteProgress& progress) {
  // The size may be 0 here because download_task drops the size from the answer.
  return download_task(client, DownloadTask{url, destination, expected_sha256, 0, progress},
                       cancel);
}

Status download_task(DownloadClient& client, DownloadTask task, const CancelFlag& cancel) {
  std::vector<DownloadTask> one;
  one.push_back(std::move(task));
  // A concurrency of 1 also makes the stream hash on a thread of its own.
  DownloadStream stream(client, std::move(one), cancel, 1);
  std::optional<DownloadAnswer> answer = stream.next();
  if (!answer) return Err("download ended without an answer");
  if (!answer->result.ok()) return std::move(answer->result).take_error();
  return Ok();
}

Status download_verified(DownloadClient& client, const std::string& url,
                         const std::filesystem::path& destination,
                         const std::string& expected_sha256, const CancelFlag& cancel) {
  return download_verified_progress(client, url, destination, expected_sha256, cancel, {});
}

}  // namespace bm::engine
