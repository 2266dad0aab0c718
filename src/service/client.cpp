#include "service/client.h"

#include <algorithm>
#include <optional>

#include "platform/ascii_case.h"
#include "service/service_clock.h"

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

bool failing(int status) { return status >= 400 && status <= 599; }

// Whether the answer says its body is JSON (the only kind that can carry the
// service's own error text).
bool json_content(const http::Response& head) {
  const std::string* type = head.header("Content-Type");
  if (!type) return false;
  std::string media = ascii_lower(type->substr(0, type->find(';')));
  while (!media.empty() && media.back() == ' ') media.pop_back();
  return media == "application/json" || media.ends_with("+json");
}

// The service's own error text in a failing answer: a non-empty `error` string
// of its JSON object.
std::optional<std::string> own_error_text(const http::Response& response) {
  Result<json::Value> v = json::parse(response.body);
  if (!v.ok()) return std::nullopt;
  const json::Value* error = reply_member(*v, "error");
  if (!error || !error->is_string() || error->as_string().empty()) return std::nullopt;
  return error->as_string();
}

}  // namespace

const json::Value* reply_member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const json::Value* found = nullptr;
  for (const json::Member& m : v.as_object())
    if (m.first == key) found = &m.second;
  return found;
}

Error status_failure(const http::Response& response) {
  // A rejected session keeps its status text: the interface signs out on it.
  if (response.status != 401)
    if (std::optional<std::string> own = own_error_text(response)) return Err(std::move(*own));
  Status status = http::error_for_status(response);
  return std::move(status).take_error();
}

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
  std::optional<http::Response> failed_head;
  // A failing answer that is not JSON is judged from its head: its body is
  // never waited for.
  auto judge_head = [&failed_head](const http::Response& head) -> Status {
    service_clock().note(head, std::chrono::system_clock::now());
    if (!failing(head.status)) return Ok();
    failed_head = head;
    if (!json_content(head)) return http::error_for_status(head);
    return Ok();
  };
  Result<http::Response> response = http::send(request, judge_head);
  // A failing answer whose body broke off or ran too large is still its status.
  if (failed_head) return status_failure(response.ok() ? *response : *failed_head);
  if (!response.ok()) return std::move(response).take_error();
  return read_json(*response);
}

}  // namespace bm::service
