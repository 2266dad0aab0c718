/*
 * Converts the account record between JSON and its struct, and fetches it by handing the answer of
 * a GET to the same reader. Values are taken by their position in the read_fields list, so names
 * and indexes must change together; only source may be absent.
 */
#include "service/account.h"

#include "service/client.h"

namespace bm::service {

Result<Me> read_me(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(
      json::Fields f,
      json::read_fields(v, "struct Me", {{"userId"}, {"name"}, {"tier"}, {"source", false}}));
  Me r;
  BM_ASSIGN_OR_RETURN(r.userId, json::read_i64(*f[0]));
  BM_ASSIGN_OR_RETURN(r.name, json::read_text(*f[1]));
  BM_ASSIGN_OR_RETURN(r.tier, json::read_i64(*f[2]));
  BM_ASSIGN_OR_RETURN(r.source, json::text_or(f[3]));
  return r;
}

json::Value to_json(const Me& r) {
  json::Value o = json::Value::object();
  o.add("userId", r.userId);
  o.add("name", r.name);
  o.add("tier", r.tier);
  o.add("source", r.source);
  return o;
}

Result<Me> me(const std::string& base, const std::string& token) {
  return fetch<Me>(get(base, "/me", {}, &token), read_me);
}

}  // namespace bm::service
