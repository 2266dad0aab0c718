// Fuzzes the records of the service's answers as a response body reaches
// them: one strict JSON document, then each endpoint's reader (library,
// calendar, reviews, account, signing, pairing, and the launcher update
// document with the version rules of both of its readers). What reads must
// write out as JSON that parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json.h"
#include "service/account.h"
#include "service/calendar.h"
#include "service/catalog.h"
#include "service/reviews.h"
#include "service/session.h"
#include "service/sign.h"
#include "service/update/semver.h"
#include "service/update/update_check.h"

namespace {

using namespace bm;

void check(bool ok) {
  if (!ok) std::abort();
}

void writes_json(const json::Value& v) { check(json::parse(v.dump()).ok()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<json::Value> doc = json::parse(text);
  if (!doc.ok()) return 0;
  using namespace bm::service;
  if (auto r = read_library(*doc); r.ok()) writes_json(to_json(r->games));
  if (auto r = read_calendar(*doc); r.ok()) writes_json(to_json(*r));
  if (auto r = read_launcher_reviews(*doc); r.ok()) writes_json(to_json(*r));
  if (auto r = read_me(*doc); r.ok()) writes_json(to_json(*r));
  (void)read_sign_resp(*doc);
  (void)read_start_resp(*doc);
  (void)read_poll_resp(*doc);
  if (auto r = update::read_latest_manifest(*doc); r.ok()) {
    check(!update::parse_version(r->version).empty());
    (void)update::version_is_newer("0.8.14", r->version);
    if (auto v = update::parse_semver(r->version); v.ok())
      check(update::compare_semver(*v, *v) == 0);
  }
  return 0;
}
