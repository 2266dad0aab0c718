// The bundle endpoint of the local publisher service: the requested files of
// a release in one streamed body of records (name length u32, name, size u64,
// content; big-endian), ended by four zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dev_server.h"

namespace devserver {

// How the bundle answers, for tests and benchmarks.
struct BundleKnob {
  int refuse_status = 0;            // answer this status instead of a stream
  int64_t cut_after = -1;           // the body ends after this many bytes ...
  bool drop_connection = false;     // ... or the connection is dropped there
  std::set<std::string> leave_out;  // requested paths that are not sent
  // Records sent after the requested ones, before the end record.
  std::vector<std::pair<std::string, std::string>> extra;
  int piece_delay_ms = 0;  // pause before each piece of the body after the first
  bool hold = false;       // at `cut_after` the body stops, silent, until the server stops
};

void set_bundle_knob(const DevServer& server, BundleKnob knob);
BundleKnob bundle_knob(const DevServer& server);
// The bodies of the bundle requests received so far, in order.
std::vector<std::string> bundle_request_bodies(const DevServer& server);

// One record, and the end record, as they travel.
std::string bundle_record(std::string_view name, std::string_view content);
std::string bundle_record_head(std::string_view name, uint64_t size);
inline std::string bundle_end() { return std::string(4, '\0'); }

// POST {api}/bundle with {"game","paths","platform"}: the release's files
// (release_store, releases.h) in the order requested; paths the release lacks
// are skipped.
void add_bundle_routes(DevServer& server);

}  // namespace devserver
