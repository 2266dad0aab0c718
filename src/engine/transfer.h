// One task of a stream, from its request to its answer, on one worker.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/download_stream.h"
#include "engine/part_digest.h"
#include "engine/progress_pace.h"
#include "engine/stream_state.h"
#include "platform/http_rules.h"
#include "platform/result.h"

namespace bm::engine {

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
  bool appended = false;  // the answer continues the bytes of an earlier run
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
  ProgressPace pace;
  std::unique_ptr<PartDigest> digest;
  bool vacated = false;  // verified, its place given up, waiting for the gate

  ~Transfer();

  void report();

  // What the answer's head asks for: another request, a failure, or the body.
  Status decide();

  size_t on_body(const char* data, size_t len);

  void on_header(std::string_view line);

  static size_t body_cb(char* data, size_t size, size_t n, void* self);
  static size_t header_cb(char* data, size_t size, size_t n, void* self);
  Status prepare();

  // The end of one exchange; the caller sends the next one when `next` asks,
  // and lands the file when it is verified.
  Status conclude(CURLcode rc);

  // The verified file takes its final name.
  Status land();

  // The next exchange asks for the whole file, the partial file deleted.
  void start_over();
};

}  // namespace bm::engine
