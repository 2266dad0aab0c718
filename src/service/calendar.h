// The release calendar.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace bm::service {

struct CalendarEntry {
  std::string date;
  std::string gameSlug;
  std::string title;
  std::string version;
  std::string coverUrl;
  int64_t tier = 0;
  bool isForecast = false;
  int64_t secondsUntil = 0;
};

Result<CalendarEntry> read_calendar_entry(const json::Value& v);
// The answer {"entries": [...]}.
Result<std::vector<CalendarEntry>> read_calendar(const json::Value& v);
json::Value to_json(const CalendarEntry& r);
json::Value to_json(const std::vector<CalendarEntry>& entries);

// GET "{base}/calendar" with the bearer token: the entries in the service's order.
Result<std::vector<CalendarEntry>> calendar(const std::string& base, const std::string& token);

}  // namespace bm::service
