// How far the service's clock stands from this machine's, as the Date headers
// of its answers tell: the page counts its countdowns to instants the service
// sends (a version's unlock time) on the service's clock, not the member's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/http.h"

namespace bm::service {

// Seconds since the epoch of an HTTP date in its one standard form,
// "Sun, 06 Nov 1994 08:49:37 GMT"; none for any other text.
std::optional<int64_t> http_date_seconds(std::string_view text);

class ServiceClock {
 public:
  // Takes the Date header of an answer whose head arrived at `received` (on
  // this machine's clock); an answer without a readable one changes nothing.
  void note(const http::Response& head, std::chrono::system_clock::time_point received);
  // The service's time minus this machine's, in milliseconds, from the last
  // answer that told it; none before the first.
  std::optional<int64_t> offset_ms() const;

 private:
  static constexpr int64_t kUnknown = INT64_MIN;
  std::atomic<int64_t> offset_ms_{kUnknown};
};

// The one clock every service answer of this process is noted on.
ServiceClock& service_clock();

}  // namespace bm::service
