// The libcurl side of the project's HTTP rules, shared by the one-request
// client (http.cpp) and the download workers: the options every handle gets,
// the watch that ends a cancelled or silent transfer, the status line, and
// the failure texts both speak.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace bm::http {

// How often a transfer's driver looks at its watch.
inline constexpr std::chrono::milliseconds kWatchEvery{100};

// libcurl's process-wide set-up, once.
void global_init();

bool is_redirect(long status);

// "WHAT for url (URL)".
std::string for_url(std::string_view what, const std::string& url);

// "insecure address refused (...): URL".
std::string insecure_error(const std::string& url);

struct StatusLine {
  int status = 0;
  std::string reason;  // as sent, "" when none
};

// "HTTP/1.1 401 Token expired\r\n"; none for a line of another kind.
std::optional<StatusLine> parse_status_line(std::string_view line);

// The options of every transfer: http and https only, certificates verified,
// no decoding of any encoding, TCP keepalive, no proxy for a loopback host,
// no redirects followed by libcurl (callers check each hop), and no time
// limit of libcurl's own: a Watch ends a silent transfer.
void apply_rules(CURL* easy, bool loopback);

// Decides when a transfer must end from outside libcurl: once `cancel` is
// set, or once nothing arrived for the stall limit (as it is when asked).
class Watch {
 public:
  explicit Watch(const std::atomic<bool>* cancel = nullptr);

  // A byte of the answer (head or body) arrived.
  void received() { last_ = std::chrono::steady_clock::now(); }

  // The text the transfer of `url` ends with now ("cancelled", or the
  // stall text naming `url`); none while it may go on.
  std::optional<std::string> verdict(const std::string& url) const;

 private:
  const std::atomic<bool>* cancel_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace bm::http
