#include "platform/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>

namespace bm::http {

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

constexpr int kMaxRedirects = 10;
constexpr char kBuilderError[] = "builder error";
constexpr char kBodyError[] = "error decoding response body";

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

std::string with_suffix(const char* what, const std::string& url) {
  return std::string(what) + " for url (" + url + ")";
}

// ---- Addresses --------------------------------------------------------------

struct Address {
  std::string url;     // normalised, as sent
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 in brackets
  std::string port;    // explicit or the scheme's default
};

std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return "";
  std::string s = out;
  curl_free(out);
  return s;
}

Address read_address(CURLU* u) {
  return Address{url_part(u, CURLUPART_URL), lower(url_part(u, CURLUPART_SCHEME)),
                 lower(url_part(u, CURLUPART_HOST)),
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

bool allowed(const Address& a) { return a.scheme == "https" || loopback_host(a.host); }

std::string insecure_error(const std::string& url) {
  return "insecure address refused (only https, or http to a loopback host): " + url;
}

// ---- Requests ---------------------------------------------------------------

bool valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(),
                      [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

bool valid_token(std::string_view v) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return !v.empty() && std::all_of(v.begin(), v.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f && kSeparators.find(static_cast<char>(c)) == std::string::npos;
  });
}

bool is_credential_header(std::string_view name) {
  std::string n = lower(name);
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

bool well_formed(const Outgoing& out) {
  if (!valid_token(out.method)) return false;
  if (out.bearer && !valid_header_value(*out.bearer)) return false;
  if (!valid_header_value(out.content_type)) return false;
  return std::all_of(out.headers.begin(), out.headers.end(), [](const auto& h) {
    return valid_token(h.first) && valid_header_value(h.second);
  });
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request after a redirect with `status` to `to` (from `from`).
void follow(Outgoing& out, int status, const Address& from, const Address& to) {
  bool keep_method = status == 307 || status == 308;
  if (!keep_method && out.method != "HEAD" && (status == 303 || out.method == "POST")) {
    out.method = "GET";
    out.body.reset();
    out.content_type.clear();
  }
  if (from.host != to.host || from.port != to.port) {
    out.bearer.reset();
    std::erase_if(out.headers, [](const auto& h) { return is_credential_header(h.first); });
  }
}

// ---- One exchange with curl -------------------------------------------------

struct Exchange {
  Response head;
  bool head_done = false;
  bool redirect = false;  // the head is a redirect we follow: stop reading
  std::string* body = nullptr;
  const HeadFn* on_head = nullptr;
  const ChunkFn* on_chunk = nullptr;
  std::optional<Error> callback_error;

  size_t on_header_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
      start_head(line);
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

  void start_head(std::string_view line) {
    head.headers.clear();
    head.reason.clear();
    head.status = 0;
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return;
    std::string_view rest = line.substr(sp + 1);
    size_t sp2 = rest.find(' ');
    head.status = std::atoi(std::string(rest.substr(0, sp2)).c_str());
    if (sp2 != std::string_view::npos) head.reason = std::string(rest.substr(sp2 + 1));
  }

  // 0 aborts the transfer.
  size_t end_head() {
    if (head.status < 200) return 1;  // an interim answer; the real one follows
    head_done = true;
    if (is_redirect(head.status) && head.header("Location")) {
      redirect = true;
      return 0;
    }
    if (on_head && *on_head) {
      Status s = (*on_head)(head);
      if (!s.ok()) {
        callback_error = std::move(s).take_error();
        return 0;
      }
    }
    return 1;
  }

  size_t on_data(std::string_view data) {
    if (body) {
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
    return data.size();
  }

  static size_t header_cb(char* data, size_t size, size_t n, void* self) {
    size_t len = size * n;
    return static_cast<Exchange*>(self)->on_header_line(std::string_view(data, len)) ? len : 0;
  }
  static size_t write_cb(char* data, size_t size, size_t n, void* self) {
    return static_cast<Exchange*>(self)->on_data(std::string_view(data, size * n));
  }
};

class Easy {
 public:
  explicit Easy(CURLSH* share) : curl_(curl_easy_init()), share_(share) {}
  ~Easy() { curl_easy_cleanup(curl_); }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  bool ok() const { return curl_ != nullptr; }

  CURLcode perform(const Address& to, const Outgoing& out, Exchange& ex) {
    curl_easy_reset(curl_);
    set_common(to);
    set_method(out);
    curl_slist* list = header_list(out);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Exchange::header_cb);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Exchange::write_cb);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &ex);
    CURLcode rc = curl_easy_perform(curl_);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    return rc;
  }

 private:
  void set_common(const Address& to) {
    if (share_) curl_easy_setopt(curl_, CURLOPT_SHARE, share_);
    curl_easy_setopt(curl_, CURLOPT_URL, to.url.c_str());
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl_, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // curl has no "never" for connecting; this is weeks.
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
    // Plain http only ever goes to loopback, and never through a proxy, so
    // a bearer token cannot travel in clear to another machine.
    if (loopback_host(to.host)) curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
  }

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
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
    }
    if (out.method != "POST") curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, out.method.c_str());
  }

  static curl_slist* header_list(const Outgoing& out) {
    curl_slist* list = nullptr;
    auto add = [&list](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
    add("Accept: */*");
    add("Expect:");
    for (const auto& [name, value] : out.headers)
      add(value.empty() ? name + ";" : name + ": " + value);
    if (out.bearer) add("Authorization: Bearer " + *out.bearer);
    if (out.body && !out.content_type.empty()) {
      add("Content-Type: " + out.content_type);
    } else {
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
  if (!at || !well_formed(out)) return Err(kBuilderError);
  if (!allowed(*at)) return Err(insecure_error(at->url));
  Easy easy(share);
  if (!easy.ok()) return Err(kBuilderError);
  for (int hops = 0;; ++hops) {
    Exchange ex;
    ex.body = body;
    ex.on_head = on_head;
    ex.on_chunk = on_chunk;
    if (body) body->clear();
    CURLcode rc = easy.perform(*at, out, ex);
    ex.head.url = at->url;
    if (ex.callback_error) return *std::move(ex.callback_error);
    if (!ex.head_done) return Err(with_suffix("error sending request", at->url));
    if (!ex.redirect) {
      if (rc != CURLE_OK) return Err(kBodyError);
      return std::move(ex.head);
    }
    if (hops == kMaxRedirects) return Err(with_suffix("error following redirect", at->url));
    std::optional<Address> next = parse_address(*ex.head.header("Location"), &*at);
    if (!next) return Err(with_suffix("error following redirect", at->url));
    if (!allowed(*next)) return Err(insecure_error(next->url));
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

Request Request::post_empty(std::string url) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  return r;
}

const std::string* Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return &v;
  return nullptr;
}

Client::Client() = default;

Client Client::pooled() {
  global_init();
  Client c;
  c.pool_ = std::make_shared<Pool>();
  return c;
}

Result<Response> Client::send(const Request& request) const {
  std::string body;
  BM_ASSIGN_OR_RETURN(Response r,
                      run(pool_ ? pool_->share : nullptr, request, &body, nullptr, nullptr));
  r.body = std::move(body);
  return r;
}

Result<Response> Client::stream(const Request& request, const HeadFn& on_head,
                                const ChunkFn& on_chunk) const {
  return run(pool_ ? pool_->share : nullptr, request, nullptr, &on_head, &on_chunk);
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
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

}  // namespace bm::http
