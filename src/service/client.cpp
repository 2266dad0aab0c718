#include "service/client.h"

#include <algorithm>

namespace bm::service {
namespace {

std::string address(std::string_view base, std::string_view path) {
  return std::string(base) + std::string(path);
}

Result<json::Value> read_json(const http::Response& response) {
  Result<json::Value> v = json::parse(response.body);
  if (!v.ok() && v.error() == json::kTooLarge) return v;
  if (!v.ok()) return Err(http::kBodyError);
  return v;
}

}  // namespace

json::Value body_object(std::vector<json::Member> members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const json::Member& a, const json::Member& b) { return a.first < b.first; });
  return json::Value(std::move(members));
}

http::Request get(std::string_view base, std::string_view path, http::Pairs query,
                  const std::string* token) {
  http::Request r = http::Request::get(address(base, path), std::move(query));
  r.max_body = http::kMaxJsonBody;
  if (token) r.bearer = *token;
  return r;
}

http::Request post(std::string_view base, std::string_view path, const json::Value* body,
                   const std::string* token) {
  http::Request r = body ? http::Request::post_json(address(base, path), body->dump())
                         : http::Request::post_empty(address(base, path));
  r.max_body = http::kMaxJsonBody;
  if (token) r.bearer = *token;
  return r;
}

Result<json::Value> fetch_json(const http::Request& request) {
  // The status is judged from the head: a failing answer's body is never waited for.
  BM_ASSIGN_OR_RETURN(http::Response response, http::send(request, &http::error_for_status));
  return read_json(response);
}

Result<json::Value> fetch_json_any_status(const http::Request& request) {
  BM_ASSIGN_OR_RETURN(http::Response response, http::send(request));
  return read_json(response);
}

}  // namespace bm::service
