// Many verified downloads at once on one DownloadClient, driven by its worker
// threads (no thread per transfer); the thread that takes the answers only
// waits for them and hears the progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/download.h"
#include "platform/result.h"

namespace bm::engine {

struct DownloadTask {
  std::string url;
  std::filesystem::path destination;  // already joined under the install folder
  std::string sha256;                 // expected digest, compared as exact text
  uint64_t size = 0;                  // answered on success; never compared
  ByteProgress progress;              // optional, as for download_verified_progress
  bool programs_executable = false;   // a program file lands with its execute bits
};

struct DownloadAnswer {
  size_t index;             // position of the task in the list given
  Result<uint64_t> result;  // the task's size, or its failure
};

// Runs the tasks with at most `concurrency` in flight, started in list order
// as places free up; two tasks that share a place (the same destination, or
// one's destination the other's partial file) never run at once: the later one
// waits for the earlier to end. Answers come in completion
// order. Destroying the stream abandons the transfers still running (their
// ".part" files keep what was written) and never starts the rest. One stream
// at a time per client.
//
// A `gate`, when given, holds verified files back from their final names
// until it opens: such a file gives up its place (the next transfer starts)
// and takes its name, and answers, once the gate is open. Files held when
// the stream is dropped still take their names, the gate opened. The gate is
// asked from the transfer threads, maybe from several at once.
class LandingGate {
 public:
  virtual ~LandingGate() = default;
  virtual bool open() const = 0;
  // Returns once open; must do so without help from the stream.
  virtual void wait() const = 0;
};

// One task on its own, as download_verified_progress runs it.
Status download_task(DownloadClient& client, DownloadTask task, const CancelFlag& cancel);

class DownloadStream {
 public:
  DownloadStream(DownloadClient& client, std::vector<DownloadTask> tasks, const CancelFlag& cancel,
                 size_t concurrency = DOWNLOAD_CONCURRENCY, const LandingGate* gate = nullptr);
  ~DownloadStream();
  DownloadStream(const DownloadStream&) = delete;
  DownloadStream& operator=(const DownloadStream&) = delete;

  // Drives the transfers until one more task has ended and answers it; none
  // once every task has answered.
  std::optional<DownloadAnswer> next();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace bm::engine
