#include "platform/http_rules.h"

#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/http.h"

namespace bm::http {
namespace {

std::atomic<int64_t> g_stall_limit_ms{60'000};

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string for_url(std::string_view what, const std::string& url) {
  return std::string(what) + " for url (" + url + ")";
}

std::string insecure_error(const std::string& url) {
  return "insecure address refused (only https, or http to a loopback host): " + url;
}

std::optional<StatusLine> parse_status_line(std::string_view line) {
  if (line.rfind("HTTP/", 0) != 0) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  StatusLine out;
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return out;
  std::string_view rest = line.substr(sp + 1);
  size_t sp2 = rest.find(' ');
  out.status = std::atoi(std::string(rest.substr(0, sp2)).c_str());
  if (sp2 != std::string_view::npos) out.reason = std::string(rest.substr(sp2 + 1));
  return out;
}

void apply_rules(CURL* easy, bool loopback) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Bytes are kept as sent: nothing asked for an encoding, so none is undone.
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_TRANSFER_ENCODING, 0L);
  // curl has no "never" for connecting; this is weeks. The watch's stall
  // limit is what ends a connection that never completes.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  // A peer that vanished without a word is noticed by the socket.
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 10L);
  // Plain http only ever goes to loopback, and never through a proxy, so
  // a bearer token cannot travel in clear to another machine.
  if (loopback) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
}

Watch::Watch(const std::atomic<bool>* cancel)
    : cancel_(cancel), last_(std::chrono::steady_clock::now()) {}

std::optional<std::string> Watch::verdict(const std::string& url) const {
  if (cancel_ && cancel_->load()) return std::string(kCancelled);
  const std::chrono::milliseconds limit = stall_limit();
  if (std::chrono::steady_clock::now() - last_ < limit) return std::nullopt;
  return for_url("transfer stalled", url) + ": received nothing for " + duration_text(limit);
}

std::chrono::milliseconds stall_limit() { return std::chrono::milliseconds(g_stall_limit_ms); }

void set_stall_limit(std::chrono::milliseconds limit) { g_stall_limit_ms = limit.count(); }

}  // namespace bm::http
