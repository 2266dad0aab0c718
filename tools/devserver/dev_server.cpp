/*
 * Runs an HTTP server on a background thread, with a step for logging and scripted answers ahead
 * of the ordinary routes. A request is logged in before_route(), which then answers from the
 * script queue or lets the route answer; the post-routing hook adds the body to the log entry.
 * Handler threads and the controlling thread share the log, queues, tokens and hold counters, all
 * guarded by mu_. Sleeping and writing answers happen outside that lock, so one slow request does
 * not block the others.
 */
#include "dev_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/ascii_case.h"

namespace devserver {
namespace {

constexpr size_t kKeepAliveRequests = 10000;

}  // namespace

DevServer::DevServer(Options options) : options_(std::move(options)) {
  // Like a production server: small answers leave at once (no wait for the
  // client's delayed acknowledgement), and a connection serves many requests.
  http_.set_tcp_nodelay(true);
  http_.set_keep_alive_max_count(kKeepAliveRequests);
  http_.set_socket_options([this](int sock) {
    // A custom callback replaces the library's own socket setup, so the defaults are applied by
    // hand first. The descriptor is kept because start() calls listen() on it again.
    httplib::default_socket_options(sock);
    listen_fd_ = sock;
  });
  http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return before_route(req, res);
  });
  // The body is read only after pre-routing; complete the logged entry here.
  http_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = body_slots_.find(&req);
    // clear_requests() drops the slots together with the log, so a request that was running at
    // that time finds no slot here and cannot write its body into a newer entry.
    if (it == body_slots_.end()) return;
    if (it->second < log_.size()) log_[it->second].body = req.body;
    body_slots_.erase(it);
  });
}

DevServer::~DevServer() { stop(); }

bool DevServer::start() {
  if (options_.port == 0) {
    port_ = http_.bind_to_any_port(options_.host);
  } else {
    port_ = http_.bind_to_port(options_.host, options_.port) ? options_.port : -1;
  }
  // Both kinds of bind report failure as -1 here. No thread exists then, so a later stop() does
  // nothing.
  if (port_ <= 0) return false;
  // The library listens with a backlog of 5: a client that opens two dozen
  // connections at once would have SYNs dropped and retried a second later.
  if (listen_fd_ >= 0) ::listen(listen_fd_, SOMAXCONN);
  // The socket is already bound, so the thread only has to accept. Waiting for is_running() below
  // means that a caller's stop() meets a loop that is already running.
  thread_ = std::thread([this] { http_.listen_after_bind(); });
  while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void DevServer::hold_until_stopped() const {
  std::unique_lock<std::mutex> lock(mu_);
  ++held_;
  // The waiter compares a counter instead of a flag, so a release frees the handlers waiting at
  // that moment, while one that arrives later reads the new count and blocks again.
  const int releases = releases_;
  stopping_cv_.wait(lock, [&] { return stopping_ || releases_ != releases; });
  // With two handlers held, release_held() sets held_ from 2 to 0 and raises releases_; if both
  // then counted themselves out, held_ would end at -2. When the server stops without a release,
  // each handler takes itself off.
  if (releases_ == releases) --held_;  // a release counted it out already
}

void DevServer::release_held() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++releases_;
    held_ = 0;
  }
  stopping_cv_.notify_all();
}

int DevServer::held() const {
  std::lock_guard<std::mutex> lock(mu_);
  return held_;
}

// The order matters: held handlers are woken before the server is stopped and joined, since a
// handler still blocked would keep join() from returning. A second call finds no joinable thread,
// so the destructor may follow an explicit stop().
void DevServer::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    stopping_cv_.notify_all();
    http_.stop();
    thread_.join();
  }
}

// Usable only after start() has succeeded: port_ is 0 before that and -1 after a failed bind.
std::string DevServer::origin() const {
  return "http://" + options_.host + ":" + std::to_string(port_);
}

std::string DevServer::api(const std::string& path) const { return origin() + kApiPrefix + path; }

void DevServer::script(const std::string& path, Scripted answer) {
  std::lock_guard<std::mutex> lock(mu_);
  scripted_[path].push_back(std::move(answer));
}

// Returns a copy, so the caller can read it while requests go on. An entry whose request is still
// in progress may not have its body yet.
std::vector<LoggedRequest> DevServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

void DevServer::clear_requests() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
  body_slots_.clear();
}

void DevServer::grant_token(const std::string& token) {
  std::lock_guard<std::mutex> lock(mu_);
  tokens_.insert(token);
}

void DevServer::revoke_token(const std::string& token) {
  std::lock_guard<std::mutex> lock(mu_);
  tokens_.erase(token);
}

bool DevServer::authorized(const httplib::Request& req) const {
  std::string header = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  // The prefix must stand at the very start, with this case and one space. A missing header reads
  // as an empty string and is refused.
  if (header.rfind(prefix, 0) != 0) return false;
  std::lock_guard<std::mutex> lock(mu_);
  return tokens_.count(header.substr(prefix.size())) > 0;
}

namespace {

// `piece` repeated to at least 64 KiB: whole pieces, so that any offset into the
// answer starts at offset % piece.size() of it.
std::string repeat_block(const std::string& piece) {
  // A piece of 10 bytes gives 65540 bytes, the first multiple of 10 that reaches 65536. The piece
  // must not be empty, or the loop would never end; before_route() checks this.
  std::string block;
  while (block.size() < (64u << 10)) block += piece;
  return block;
}

// Writes the bytes of the repeated piece from `offset` on, up to `total`.
bool write_repeated(const std::string& block, size_t period, uint64_t offset, uint64_t total,
                    httplib::DataSink& sink) {
  // With a period of 10 and a total of 100000, the first call writes the whole block of 65540
  // bytes; the next starts at 65540 % 10 = 0 and writes the remaining 34460. The offset must not
  // exceed the total, or the unsigned subtraction would wrap.
  const size_t start = static_cast<size_t>(offset % period);
  const uint64_t left = total - offset;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size() - start));
  return sink.write(block.data() + start, n);
}

void stream_repeated(const Scripted& answer, httplib::Response& res) {
  // The provider runs after before_route() has returned and its answer is gone, so the block is
  // shared with the lambda instead of referenced.
  auto block = std::make_shared<std::string>(repeat_block(answer.body));
  const size_t period = answer.body.size();
  const uint64_t total = answer.stream_bytes;
  if (!answer.chunked) {
    res.set_content_provider(
        static_cast<size_t>(total), answer.content_type,
        [block, period, total](size_t offset, size_t, httplib::DataSink& sink) {
          return write_repeated(*block, period, offset, total, sink);
        });
    return;
  }
  res.set_chunked_content_provider(answer.content_type,
                                   [block, period, total](size_t offset, httplib::DataSink& sink) {
                                     // With no announced length, the provider itself has to end
                                     // the body.
                                     if (offset >= total) {
                                       sink.done();
                                       return true;
                                     }
                                     return write_repeated(*block, period, offset, total, sink);
                                   });
}

}  // namespace

httplib::Server::HandlerResponse DevServer::before_route(const httplib::Request& req,
                                                         httplib::Response& res) {
  if (options_.answer_delay_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.answer_delay_ms));
  LoggedRequest logged{req.method, req.path, req.target, {}, req.body};
  for (const auto& [name, value] : req.headers) {
    logged.headers[bm::ascii_lower(name)] = value;
  }
  std::optional<Scripted> answer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The slot is the index the entry is about to get, so it is taken before push_back and under
    // the same lock.
    body_slots_[&req] = log_.size();
    log_.push_back(std::move(logged));
    auto it = scripted_.find(req.path);
    if (it != scripted_.end() && !it->second.empty()) {
      answer = std::move(it->second.front());
      it->second.pop_front();
    }
  }
  if (!answer) return httplib::Server::HandlerResponse::Unhandled;
  // After a release the request goes on below: the delay, `pass` and the scripted answer still
  // apply.
  if (answer->hold) hold_until_stopped();
  if (answer->delay_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(answer->delay_ms));
  if (answer->pass) return httplib::Server::HandlerResponse::Unhandled;
  res.status = answer->status;
  res.reason = answer->reason;
  // An empty body cannot be repeated, so it is sent as plain empty content even when stream_bytes
  // is set.
  if (answer->stream_bytes > 0 && !answer->body.empty())
    stream_repeated(*answer, res);
  else
    res.set_content(answer->body, answer->content_type.c_str());
  return httplib::Server::HandlerResponse::Handled;
}

// On false the answer is already filled in, so the calling handler should return without touching
// it.
bool require_token(const DevServer& server, const httplib::Request& req, httplib::Response& res) {
  if (server.authorized(req)) return true;
  res.status = 401;
  res.set_content(R"({"code":"rest_forbidden","message":"Unauthorized"})", "application/json");
  return false;
}

std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace devserver
