/*
 * Works out how far the service's clock is from this machine's. `note` parses an answer's Date
 * header through `http_date_seconds` and stores the difference in one atomic, which `offset_ms`
 * reads back. Each readable header replaces the previous offset.
 */
#include "service/service_clock.h"

#include <array>
#include <charconv>

namespace bm::service {
namespace {

// The whole text must be consumed: `0x` stops after the zero and gives none.
std::optional<int> number(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int> month_of(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (kMonths[i] == name) return static_cast<int>(i) + 1;
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> http_date_seconds(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": every field at a fixed place.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
    return std::nullopt;
  std::optional<int> day = number(text.substr(5, 2));
  std::optional<int> month = month_of(text.substr(8, 3));
  std::optional<int> year = number(text.substr(12, 4));
  std::optional<int> hour = number(text.substr(17, 2));
  std::optional<int> minute = number(text.substr(20, 2));
  std::optional<int> second = number(text.substr(23, 2));
  if (!day || !month || !year || !hour || !minute || !second) return std::nullopt;
  // Second 60 is let through for leap seconds.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                            std::chrono::day(*day)};
  // Catches days the month lacks, such as 31 November.
  if (!date.ok()) return std::nullopt;
  const int64_t days = sys_days(date).time_since_epoch().count();
  // For 06 Nov 1994 08:49:37: 9075 days make 784080000, the time of day adds 31777, giving
  // 784111777.
  return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

void ServiceClock::note(const http::Response& head,
                        std::chrono::system_clock::time_point received) {
  const std::string* date = head.header("Date");
  if (!date) return;
  std::optional<int64_t> seconds = http_date_seconds(*date);
  if (!seconds) return;
  using namespace std::chrono;
  const int64_t here = duration_cast<milliseconds>(received.time_since_epoch()).count();
  // Positive when the service is ahead. Seconds are scaled first, as the local time is in
  // milliseconds.
  offset_ms_.store(*seconds * 1000 - here);
}

std::optional<int64_t> ServiceClock::offset_ms() const {
  const int64_t offset = offset_ms_.load();
  // kUnknown marks that no Date has been read yet.
  if (offset == kUnknown) return std::nullopt;
  return offset;
}

ServiceClock& service_clock() {
  static ServiceClock clock;
  return clock;
}

}  // namespace bm::service
