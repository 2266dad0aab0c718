// A small HTTP/1.1 client over libcurl: one request at a time, whole or
// streamed bodies, redirects followed here so that credentials never leave
// the host they were meant for.
//
// Rules every request keeps:
// - only https addresses, or plain http to a loopback host (127.0.0.0/8, ::1,
//   "localhost") when the service origin is one too; redirects are checked
//   the same way;
// - certificate chain and host name always verified (system roots);
// - no time limit on a transfer that moves; one that receives nothing (head
//   or body) for the stall limit fails, and TCP keepalive notices a peer that
//   vanished; no retries;
// - a request given a cancel flag ends within a fraction of a second of it;
// - headers sent: Accept "*/*", the request's own, Authorization for a bearer
//   token, Content-Type when a body goes; no User-Agent, no Accept-Encoding,
//   no cookies;
// - up to 10 redirects in a row; on a redirect to another host or port the
//   Authorization, Cookie, Proxy-Authorization and WWW-Authenticate headers are
//   dropped for the rest of the chain;
// - the bearer token is never written to an error text, a log or any output.
//
// Failure texts (the message of the returned error):
//   "builder error"                                  the request cannot be formed
//   "error sending request for url (URL)"            nothing received
//   "error following redirect for url (URL)"         too many or unusable redirect
//   "error decoding response body"                   the body broke off
//   "insecure address refused (...): URL"            plain http to another host
//   "transfer stalled for url (URL): received nothing for 60 s"
//   "cancelled"                                      the request's cancel flag was set
//   "answer too large"                               a body beyond the request's max_body
// URL is the address of the request that failed, after redirects, query included.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace bm::http {

// Texts and limits every HTTP road of the program shares.
inline constexpr int kMaxRedirects = 10;
inline constexpr char kBuilderError[] = "builder error";
inline constexpr char kBodyError[] = "error decoding response body";

inline constexpr char kCancelled[] = "cancelled";
inline constexpr char kTooLarge[] = "answer too large";
// The bound of every JSON answer read into memory.
inline constexpr uint64_t kMaxJsonBody = 64ull << 20;

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;                            // absolute address, without the query below
  Pairs query;                                // appended in order, form-encoded
  Pairs headers;                              // extra headers (e.g. Range)
  std::optional<std::string> bearer;          // sent as "Authorization: Bearer {}"; sensitive
  std::optional<std::string> body;            // none: no body is sent
  std::string content_type;                   // Content-Type of `body` ("" sends none)
  const std::atomic<bool>* cancel = nullptr;  // when set, the request ends "cancelled"
  // A body read into memory longer than this (by its Content-Length or its
  // bytes) fails with kTooLarge; 0: no bound.
  uint64_t max_body = 0;

  static Request get(std::string url, Pairs query = {});
  // POST with `json` (already serialised) as an application/json body.
  static Request post_json(std::string url, std::string json);
  // POST without a body.
  static Request post_empty(std::string url);
};

struct Response {
  int status = 0;
  std::string reason;  // the status line's phrase as the server sent it ("" if none)
  Pairs headers;       // names as sent, in order
  std::string url;     // the address that answered (after redirects)
  std::string body;    // empty for streamed reads

  // First header named `name` (letter case ignored), or null.
  const std::string* header(std::string_view name) const;
};

// Called once with the final response's head; an error aborts the transfer
// and becomes the result.
using HeadFn = std::function<Status(const Response& head)>;
// Called for each piece of the body; an error aborts the transfer and becomes
// the result.
using ChunkFn = std::function<Status(std::string_view chunk)>;

class Client {
 public:
  // A client that shares nothing with any other request.
  Client();
  // A client whose requests (from any thread) reuse each other's connections.
  static Client pooled();

  // Sends and reads the whole body into memory; `on_head`, when given, judges
  // the final head before any of the body is read.
  Result<Response> send(const Request& request, const HeadFn& on_head = nullptr) const;
  // Sends and hands the body over piece by piece; the result's body is empty.
  Result<Response> stream(const Request& request, const HeadFn& on_head,
                          const ChunkFn& on_chunk) const;

  struct Pool;

 private:
  std::shared_ptr<Pool> pool_;
};

// One request on a fresh client.
inline Result<Response> send(const Request& request, const HeadFn& on_head = nullptr) {
  return Client().send(request, on_head);
}

// How long a transfer may receive nothing before it fails (60 s; tests
// shorten it).
std::chrono::milliseconds stall_limit();
void set_stall_limit(std::chrono::milliseconds limit);

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" kept,
// space as "+", every other byte as "%XX" (upper-case hex).
std::string form_encode(std::string_view text);

// The standard reason phrase of `status`, or "" when it has none.
std::string_view canonical_reason(int status);

// "401 Unauthorized": the server's phrase when it sent one that differs from
// the standard one, else the standard phrase, else "<unknown status code>".
std::string status_part(const Response& response);

// Fails a status from 400 to 599 with
// "HTTP status client error (401 Unauthorized) for url (URL)" or
// "HTTP status server error (...) for url (URL)"; every other status passes.
Status error_for_status(const Response& response);

// True for https, and for http whose host is a loopback name or address as
// long as plain http is allowed at all (below).
bool allowed_address(std::string_view url);
// Plain http (to loopback) is allowed from now on only when `origin`, the
// service origin, is itself a loopback http address; until this is called,
// it is allowed.
void set_service_origin(std::string_view origin);
// True when the host of `url` is a loopback name or address.
bool loopback_address(std::string_view url);

}  // namespace bm::http
