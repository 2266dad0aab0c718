/*
 * Reads calendar entries from JSON, writes them back as JSON, and fetches the list from the
 * service. A request passes its answer through read_calendar, which unwraps the list and leaves
 * each element to read_calendar_entry. Reader and writer use the same key names, so a renamed key
 * has to change in both.
 */
#include "service/calendar.h"

#include "service/client.h"

namespace bm::service {

Result<CalendarEntry> read_calendar_entry(const json::Value& v) {
  // The position in this list is the index into f: "tier" is sixth and is read as f[5]. A name
  // inserted in the middle shifts the indexes after it. None of the names is marked optional,
  // which is why the values below are dereferenced without a check.
  BM_ASSIGN_OR_RETURN(json::Fields f, json::read_fields(v, "struct CalendarEntry",
                                                        {{"date"},
                                                         {"gameSlug"},
                                                         {"title"},
                                                         {"version"},
                                                         {"coverUrl"},
                                                         {"tier"},
                                                         {"isForecast"},
                                                         {"secondsUntil"}}));
  CalendarEntry r;
  BM_ASSIGN_OR_RETURN(r.date, json::read_text(*f[0]));
  BM_ASSIGN_OR_RETURN(r.gameSlug, json::read_text(*f[1]));
  BM_ASSIGN_OR_RETURN(r.title, json::read_text(*f[2]));
  BM_ASSIGN_OR_RETURN(r.version, json::read_text(*f[3]));
  BM_ASSIGN_OR_RETURN(r.coverUrl, json::read_text(*f[4]));
  BM_ASSIGN_OR_RETURN(r.tier, json::read_i64(*f[5]));
  BM_ASSIGN_OR_RETURN(r.isForecast, json::read_bool(*f[6]));
  BM_ASSIGN_OR_RETURN(r.secondsUntil, json::read_i64(*f[7]));
  return r;
}

Result<std::vector<CalendarEntry>> read_calendar(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(json::Fields f, json::read_fields(v, "struct Calendar", {{"entries"}}));
  return json::read_list<CalendarEntry>(*f[0], read_calendar_entry);
}

json::Value to_json(const CalendarEntry& r) {
  json::Value o = json::Value::object();
  o.add("date", r.date);
  o.add("gameSlug", r.gameSlug);
  o.add("title", r.title);
  o.add("version", r.version);
  o.add("coverUrl", r.coverUrl);
  o.add("tier", r.tier);
  o.add("isForecast", r.isForecast);
  o.add("secondsUntil", r.secondsUntil);
  return o;
}

// Gives a bare array in the order of the vector, without the "entries" object around it that
// read_calendar expects.
json::Value to_json(const std::vector<CalendarEntry>& entries) {
  json::Value out = json::Value::array();
  for (const CalendarEntry& e : entries) out.push_back(to_json(e));
  return out;
}

Result<std::vector<CalendarEntry>> calendar(const std::string& base, const std::string& token) {
  return fetch<std::vector<CalendarEntry>>(get(base, "/calendar", {}, &token), read_calendar);
}

}  // namespace bm::service
