/*
 * Sends one HTTP request through libcurl and follows its redirects by hand, with helpers for
 * addresses, form encoding and status texts. Client's two send methods both go through run, which
 * parses and checks the address, then performs one hop at a time, each with its own Exchange and
 * Watch, until a head arrives that is not a redirect. curl's callbacks fill the Exchange, and run
 * reads its flags before curl's own result code, because an abort on purpose also looks like a
 * curl failure. Requests of a pooled client share connections through a locked curl share handle;
 * the plain-http switch is shared by the whole process.
 */
#include "platform/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/ascii_case.h"
#include "platform/http_rules.h"

namespace bm::http {

// curl keeps a raw pointer to this object as callback data, so it must stay at one address;
// pooled() holds it behind a shared_ptr. The destructor body runs before the mutexes are
// destroyed, so curl can still lock while it cleans up.
struct Client::Pool {
  Pool() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Pool() { curl_share_cleanup(share); }

  // curl names the kind of data it wants, and each kind has its own mutex, so a DNS lookup does
  // not wait for the connection cache. Shared and exclusive access are treated alike, since unlock
  // is not told which one was taken.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Pool*>(self)->mutexes[data % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Pool*>(self)->mutexes[data % kLocks].unlock();
  }

  static constexpr int kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share = nullptr;
  std::array<std::mutex, kLocks> mutexes;
};

namespace {

// ---- Addresses --------------------------------------------------------------

struct Address {
  std::string url;     // normalised, as sent
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 in brackets
  std::string port;    // explicit or the scheme's default
};

// A part that is absent or cannot be read comes back as "". curl allocates the text, so it is
// copied and then released with curl_free.
std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return "";
  std::string s = out;
  curl_free(out);
  return s;
}

Address read_address(CURLU* u) {
  return Address{url_part(u, CURLUPART_URL), ascii_lower(url_part(u, CURLUPART_SCHEME)),
                 ascii_lower(url_part(u, CURLUPART_HOST)),
                 url_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

// The address of `text`, resolved against `base` when given (a redirect).
std::optional<Address> parse_address(const std::string& text, const Address* base) {
  CURLU* u = curl_url();
  bool ok = true;
  if (base) ok = curl_url_set(u, CURLUPART_URL, base->url.c_str(), 0) == CURLUE_OK;
  ok = ok && curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  std::optional<Address> out;
  if (ok) out = read_address(u);
  curl_url_cleanup(u);
  // A redirect can name any scheme, so the filter applies to resolved addresses as well as to
  // first ones.
  if (out && out->scheme != "http" && out->scheme != "https") out.reset();
  return out;
}

bool loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr a6{};
    std::string inner = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &a6) == 1 &&
           std::memcmp(&a6, &in6addr_loopback, sizeof a6) == 0;
  }
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

// Atomic because requests on any thread read it while set_service_origin may write it.
std::atomic<bool> g_plain_http{true};

bool allowed(const Address& a) {
  return a.scheme == "https" || (g_plain_http && loopback_host(a.host));
}

// ---- Requests ---------------------------------------------------------------

bool valid_header_value(std::string_view v) {
  // A CR or LF would end the header line and start another, so control bytes other than tab are
  // refused. Taking the byte as unsigned lets values from 0x80 up pass; an empty value passes too,
  // which well_formed needs for an unset content type.
  return std::none_of(v.begin(), v.end(),
                      [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

// The rule for methods and header names: at least one character, printable ASCII, and no
// separator. "X-Id" passes; "X Id" and "X:Id" do not.
bool valid_token(std::string_view v) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return !v.empty() && std::all_of(v.begin(), v.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f && kSeparators.find(static_cast<char>(c)) == std::string::npos;
  });
}

bool is_credential_header(std::string_view name) {
  std::string n = ascii_lower(name);
  return n == "authorization" || n == "cookie" || n == "proxy-authorization" ||
         n == "www-authenticate";
}

// What one hop of a request sends; redirects change it.
struct Outgoing {
  std::string method;
  Pairs headers;
  std::optional<std::string> bearer;
  std::optional<std::string> body;
  std::string content_type;
};

// Must hold before anything reaches curl, which gets these strings as ready-made header lines. run
// checks it once, as follow only removes parts or sets the method to GET.
bool well_formed(const Outgoing& out) {
  if (!valid_token(out.method)) return false;
  if (out.bearer && !valid_header_value(*out.bearer)) return false;
  if (!valid_header_value(out.content_type)) return false;
  return std::all_of(out.headers.begin(), out.headers.end(), [](const auto& h) {
    return valid_token(h.first) && valid_header_value(h.second);
  });
}

// The request after a redirect with `status` to `to` (from `from`).
void follow(Outgoing& out, int status, const Address& from, const Address& to) {
  // 307 and 308 repeat the request unchanged. Otherwise a POST becomes a GET without its body, and
  // 303 does that to every method but HEAD: a PUT answered with 302 stays a PUT with its body,
  // with 303 it becomes a GET.
  bool keep_method = status == 307 || status == 308;
  if (!keep_method && out.method != "HEAD" && (status == 303 || out.method == "POST")) {
    out.method = "GET";
    out.body.reset();
    out.content_type.clear();
  }
  // The outgoing request is reused for later hops, so credentials dropped here stay dropped even
  // if the chain returns to the first host. With default ports, a change of scheme counts as well,
  // since 80 differs from 443.
  if (from.host != to.host || from.port != to.port) {
    out.bearer.reset();
    std::erase_if(out.headers, [](const auto& h) { return is_credential_header(h.first); });
  }
}

// ---- One exchange with curl -------------------------------------------------

struct Exchange {
  Response head;
  // Still false after the transfer means no final answer arrived, which run reports as a sending
  // error.
  bool head_done = false;
  bool redirect = false;  // the head is a redirect we follow: stop reading
  std::string* body = nullptr;
  uint64_t max_body = 0;
  const HeadFn* on_head = nullptr;
  const ChunkFn* on_chunk = nullptr;
  // Why a callback aborted the transfer. curl would report just a generic write error, so run
  // looks here first.
  std::optional<Error> callback_error;
  Watch* watch = nullptr;

  size_t on_header_line(std::string_view line) {
    watch->received();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A status line starts a new head, so headers gathered from an interim answer such as 100 are
    // thrown away before the real ones come in.
    if (std::optional<StatusLine> status = parse_status_line(line)) {
      head.headers.clear();
      head.status = status->status;
      head.reason = std::move(status->reason);
    } else if (line.empty()) {
      return end_head();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return 1;
  }

  // 0 aborts the transfer.
  size_t end_head() {
    // Returning before head_done is set keeps the caller's on_head from seeing an interim head.
    if (head.status < 200) return 1;  // an interim answer; the real one follows
    head_done = true;
    // A redirect status without a Location cannot be followed, so it passes on as the final
    // answer. For a real redirect the 0 stops curl before it reads a body nobody needs.
    if (is_redirect(head.status) && head.header("Location")) {
      redirect = true;
      return 0;
    }
    // The pointer may be null, and the function it points to may be empty; both mean there is
    // nothing to ask.
    if (on_head && *on_head) {
      Status s = (*on_head)(head);
      if (!s.ok()) {
        callback_error = std::move(s).take_error();
        return 0;
      }
    }
    if (body && max_body && too_long(head)) {
      callback_error = Err(kTooLarge);
      return 0;
    }
    return 1;
  }

  size_t on_data(std::string_view data) {
    watch->received();
    if (body) {
      // Checked before appending, so the body in memory does not grow past the bound: with
      // max_body 10 and 8 bytes held, a piece of 3 is refused. This also covers answers that
      // announce no length.
      if (max_body && body->size() + data.size() > max_body) {
        callback_error = Err(kTooLarge);
        return 0;
      }
      body->append(data);
      return data.size();
    }
    if (on_chunk && *on_chunk) {
      Status s = (*on_chunk)(data);
      if (!s.ok()) {
        callback_error = std::move(s).take_error();
        return 0;
      }
    }
    // Reached in streaming mode. Without a chunk function the bytes are dropped, but reporting
    // them as taken keeps the transfer going.
    return data.size();
  }

  // The announced length is beyond the bound: refused before a byte of it.
  bool too_long(const Response& r) const {
    const std::string* length = r.header("Content-Length");
    if (!length) return false;
    // strtoull sets errno on overflow but does not clear it on success, so an older ERANGE would
    // be mistaken for this one. A length without digits reads as 0 and passes; on_data still
    // counts the real bytes.
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(length->c_str(), &end, 10);
    return errno == ERANGE || n > max_body;
  }

  // curl takes any result other than the full length as an order to abort, so the 1 or 0 of
  // on_header_line is turned into len or 0.
  static size_t header_cb(char* data, size_t size, size_t n, void* self) {
    size_t len = size * n;
    return static_cast<Exchange*>(self)->on_header_line(std::string_view(data, len)) ? len : 0;
  }
  static size_t write_cb(char* data, size_t size, size_t n, void* self) {
    return static_cast<Exchange*>(self)->on_data(std::string_view(data, size * n));
  }
};

// Owns one curl handle, reused for every hop of a request. The share handle is borrowed: it may be
// null, and must outlive this object.
class Easy {
 public:
  explicit Easy(CURLSH* share) : curl_(curl_easy_init()), share_(share) {}
  ~Easy() { curl_easy_cleanup(curl_); }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  bool ok() const { return curl_ != nullptr; }

  // Runs the exchange; `stopped` is set when the watch ended it.
  CURLcode perform(const Address& to, const Outgoing& out, Exchange& ex,
                   std::optional<std::string>& stopped) {
    // Clears the options of the previous hop; otherwise a POST redirected to a GET would keep its
    // old body settings.
    curl_easy_reset(curl_);
    set_common(to);
    set_method(out);
    curl_slist* list = header_list(out);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Exchange::header_cb);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Exchange::write_cb);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &ex);
    CURLcode rc = drive(*ex.watch, to.url, stopped);
    // curl keeps a pointer to the list rather than a copy, so the handle lets go of it before the
    // list is freed.
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    return rc;
  }

 private:
  void set_common(const Address& to) {
    if (share_) curl_easy_setopt(curl_, CURLOPT_SHARE, share_);
    curl_easy_setopt(curl_, CURLOPT_URL, to.url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The loopback test is repeated for each hop, so the proxy exception follows the address
    // actually contacted.
    apply_rules(curl_, loopback_host(to.host));
  }

  // The transfer on a multi handle of its own, so that the watch is asked
  // every kWatchEvery whatever the socket does.
  CURLcode drive(const Watch& watch, const std::string& url, std::optional<std::string>& stopped) {
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    CURLcode rc = CURLE_OK;
    if (curl_multi_add_handle(multi, curl_) != CURLM_OK) rc = CURLE_OUT_OF_MEMORY;
    for (int running = 1; rc == CURLE_OK;) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) rc = CURLE_OUT_OF_MEMORY;
      // Tested before the watch, so a transfer that has just finished is not reported as cancelled
      // or stalled. When the watch does stop it, rc stays CURLE_OK and `stopped` carries the
      // reason.
      if (rc != CURLE_OK || !running) break;
      if ((stopped = watch.verdict(url))) break;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(kWatchEvery.count()), nullptr);
    }
    // The transfer's own result comes through the message queue and must be read before the handle
    // is removed, which invalidates its messages.
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
    curl_multi_remove_handle(multi, curl_);
    curl_multi_cleanup(multi);
    return rc;
  }

  // A PUT with a body uses curl's POST machinery with the verb replaced; a DELETE without one is
  // curl's default GET with the verb replaced. A body given with HEAD is not sent.
  void set_method(const Outgoing& out) {
    if (out.method == "GET" && !out.body) {
      curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
      return;
    }
    if (out.method == "HEAD") {
      curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
      return;
    }
    if (out.method == "POST" || out.body) {
      const std::string& body = out.body ? *out.body : empty_;
      // The explicit size lets a body contain zero bytes and makes an empty POST announce length
      // 0. curl does not copy the data, so `out` and empty_ have to live until the transfer ends.
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
    }
    if (out.method != "POST") curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, out.method.c_str());
  }

  static curl_slist* header_list(const Outgoing& out) {
    curl_slist* list = nullptr;
    auto add = [&list](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
    add("Accept: */*");
    // A name with nothing after the colon tells curl to leave that header out; here it stops the
    // "Expect: 100-continue" curl may add to requests with a body.
    add("Expect:");
    // curl would read "Name:" as a removal, so a header meant to be sent with an empty value is
    // written "Name;".
    for (const auto& [name, value] : out.headers)
      add(value.empty() ? name + ";" : name + ": " + value);
    if (out.bearer) add("Authorization: Bearer " + *out.bearer);
    if (out.body && !out.content_type.empty()) {
      add("Content-Type: " + out.content_type);
    } else {
      // Keeps curl from adding its default form content type to a POST.
      add("Content-Type:");
    }
    return list;
  }

  CURL* curl_;
  CURLSH* share_;
  const std::string empty_;
};

std::string full_url(const Request& r) {
  if (r.query.empty()) return r.url;
  std::string url = r.url;
  url += r.url.find('?') == std::string::npos ? '?' : '&';
  bool first = true;
  for (const auto& [k, v] : r.query) {
    if (!first) url += '&';
    first = false;
    url += form_encode(k);
    url += '=';
    url += form_encode(v);
  }
  return url;
}

Result<Response> run(CURLSH* share, const Request& request, std::string* body,
                     const HeadFn* on_head, const ChunkFn* on_chunk) {
  global_init();
  Outgoing out{request.method, request.headers, request.bearer, request.body, request.content_type};
  std::optional<Address> at = parse_address(full_url(request), nullptr);
  // All checks up to here need no network, so a malformed or refused request fails before a
  // connection is opened.
  if (!at || !well_formed(out)) return Err(kBuilderError);
  if (!allowed(*at)) return Err(insecure_error(at->url));
  Easy easy(share);
  if (!easy.ok()) return Err(kBuilderError);
  for (int hops = 0;; ++hops) {
    // A new watch per hop restarts the stall clock, so a long chain of redirects is not charged
    // for the time of earlier hops.
    Watch watch(request.cancel);
    Exchange ex;
    ex.body = body;
    ex.max_body = request.max_body;
    ex.on_head = on_head;
    ex.on_chunk = on_chunk;
    ex.watch = &watch;
    ex.head.url = at->url;
    if (body) body->clear();
    std::optional<std::string> stopped;
    CURLcode rc = easy.perform(*at, out, ex, stopped);
    // The order of these tests matters: a callback's error or the watch's verdict explains why the
    // transfer ended, a missing head comes next, and rc counts only once the answer is known to be
    // final. A followed redirect ends with a curl error by design.
    if (ex.callback_error) return *std::move(ex.callback_error);
    if (stopped) return Err(*std::move(stopped));
    if (!ex.head_done) return Err(for_url("error sending request", at->url));
    if (!ex.redirect) {
      if (rc != CURLE_OK) return Err(kBodyError);
      return std::move(ex.head);
    }
    // Hops count from 0, so ten redirects are followed and the eleventh fails.
    if (hops == kMaxRedirects) return Err(for_url("error following redirect", at->url));
    std::optional<Address> next = parse_address(*ex.head.header("Location"), &*at);
    if (!next) return Err(for_url("error following redirect", at->url));
    if (!allowed(*next)) return Err(insecure_error(next->url));
    // Needs both addresses to decide about credentials, so it runs before `at` is replaced.
    follow(out, ex.head.status, *at, *next);
    at = std::move(next);
  }
}

}  // namespace

Request Request::get(std::string url, Pairs query) {
  Request r;
  r.url = std::move(url);
  r.query = std::move(query);
  return r;
}

Request Request::post_json(std::string url, std::string json) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(json);
  r.content_type = "application/json";
  return r;
}

// The body stays unset, so no Content-Type is sent; set_method still announces a length of 0.
Request Request::post_empty(std::string url) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  return r;
}

// The pointer leads into `headers`, so it is valid only as long as that list is unchanged. Of
// repeated headers the first is returned.
const std::string* Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii_iequals(k, name)) return &v;
  return nullptr;
}

Client::Client() = default;

// curl is initialised before the share handle is made. Copies of the client hold the same pool,
// which is cleaned up when the last of them goes.
Client Client::pooled() {
  global_init();
  Client c;
  c.pool_ = std::make_shared<Pool>();
  return c;
}

Result<Response> Client::send(const Request& request, const HeadFn& on_head) const {
  // Collected outside the response, so a failed transfer returns its error and the partial body is
  // discarded.
  std::string body;
  BM_ASSIGN_OR_RETURN(Response r,
                      run(pool_ ? pool_->share : nullptr, request, &body, &on_head, nullptr));
  r.body = std::move(body);
  return r;
}

Result<Response> Client::stream(const Request& request, const HeadFn& on_head,
                                const ChunkFn& on_chunk) const {
  // The null body selects streaming; max_body is not applied on this road.
  return run(pool_ ? pool_->share : nullptr, request, nullptr, &on_head, &on_chunk);
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Works byte by byte, so a UTF-8 "é" becomes "%C3%A9". The unsigned type keeps both hex digits
  // within 0 to 15.
  for (unsigned char c : text) {
    if (ascii_alnum(static_cast<char>(c)) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The view points at static text, so it stays valid after the call.
std::string_view canonical_reason(int status) {
  struct Phrase {
    int status;
    std::string_view text;
  };
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const Phrase& p : kPhrases)
    if (p.status == status) return p.text;
  return "";
}

std::string status_part(const Response& response) {
  std::string code = std::to_string(response.status);
  std::string_view standard = canonical_reason(response.status);
  // A 404 sent with "Nope" gives "404 Nope"; with no phrase it gives "404 Not Found"; a 599
  // without one gives "599 <unknown status code>".
  if (!response.reason.empty() && response.reason != standard) return code + " " + response.reason;
  if (!standard.empty()) return code + " " + std::string(standard);
  return code + " <unknown status code>";
}

Status error_for_status(const Response& response) {
  const int s = response.status;
  if (s < 400 || s > 599) return Ok();
  const char* kind = s < 500 ? "HTTP status client error" : "HTTP status server error";
  return Err(std::string(kind) + " (" + status_part(response) + ") for url (" + response.url + ")");
}

bool allowed_address(std::string_view url) {
  std::optional<Address> a = parse_address(std::string(url), nullptr);
  return a && allowed(*a);
}

// Affects every client in the process, including redirects still to be followed. An origin that is
// https, not loopback or not parsable turns plain http off; a later call can turn it on again.
void set_service_origin(std::string_view origin) {
  std::optional<Address> a = parse_address(std::string(origin), nullptr);
  g_plain_http = a && a->scheme == "http" && loopback_host(a->host);
}

// Looks at the host alone: https addresses count too, and the plain-http switch plays no part. An
// address that does not parse gives false.
bool loopback_address(std::string_view url) {
  std::optional<Address> a = parse_address(std::string(url), nullptr);
  return a && loopback_host(a->host);
}

}  // namespace bm::http
