// How every exchange with the publisher's web service is made: addresses on
// the service base, the bearer header, JSON bodies, status failures and the
// decoding of answers. Each call builds its own client and keeps nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/json.h"
#include "platform/result.h"

namespace bm::service {

// A JSON request body: members written in ascending byte order of their keys.
json::Value body_object(std::vector<json::Member> members);

// GET `base + path` with the query pairs, authenticated when `token` is given.
http::Request get(std::string_view base, std::string_view path, http::Pairs query,
                  const std::string* token);
// POST `base + path` with a JSON body (none when `body` is null).
http::Request post(std::string_view base, std::string_view path, const json::Value* body,
                   const std::string* token);

// The error of an answer with a status from 400 to 599: the service's own
// text when the answer's JSON object carries a non-empty `error` string (not
// for 401, which always reads as its status), else the status text
// "HTTP status server error (503 Service Unavailable) for url (URL)".
Error status_failure(const http::Response& response);

// A member of a reply object as a JSON map holds it (the last of repeated
// keys), or null.
const json::Value* reply_member(const json::Value& v, std::string_view key);

// Sends on a new client and notes the answer's Date on service_clock(). A
// failing status (400 to 599) fails through status_failure, its body read
// only when the head announces JSON; any other answer's whole body must be
// one JSON value, else http::kBodyError, the text of every answer that cannot
// be read as the expected record.
Result<json::Value> fetch_json(const http::Request& request);

// Reads the answer with `reader`; any failure of it becomes http::kBodyError (the
// reader's own complaint never reaches the member).
template <typename T, typename Reader>
Result<T> decode(const json::Value& answer, Reader reader) {
  try {
    Result<T> r = reader(answer);
    if (!r.ok()) return Err(http::kBodyError);
    return r;
  } catch (const json::TooLarge&) {
    return Err(json::kTooLarge);
  }
}

// fetch_json, then decode.
template <typename T, typename Reader>
Result<T> fetch(const http::Request& request, Reader reader) {
  BM_ASSIGN_OR_RETURN(json::Value answer, fetch_json(request));
  return decode<T>(answer, reader);
}

}  // namespace bm::service
