// A local publisher service on a loopback port: real HTTP, scriptable per test.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace devserver {

inline constexpr char kApiPrefix[] = "/wp-json/zrk-launcher/v1";

struct LoggedRequest {
  std::string method;
  std::string path;                            // without the query
  std::string target;                          // path with query, as sent
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// An answer a test puts in front of the next request to a path.
struct Scripted {
  int status = 200;
  std::string reason;  // empty: the canonical phrase
  std::string body;
  std::string content_type = "application/json";
  int delay_ms = 0;
  bool hold = false;  // accepts and never answers, until the server stops
  bool pass = false;  // no answer of its own: the route answers as usual (after the delay)
  // Above 0: the answer is `body` repeated up to this many bytes, made as it is
  // written (a body larger than memory), announced in Content-Length or, when
  // `chunked`, sent chunked with no length.
  uint64_t stream_bytes = 0;
  bool chunked = false;
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::filesystem::path data_dir;
  // Every answer waits this long before its first byte, as over a real network.
  int answer_delay_ms = 0;
};

class DevServer {
 public:
  explicit DevServer(Options options);
  ~DevServer();

  // Listens and serves on a background thread; returns once it accepts.
  bool start();
  void stop();

  int port() const { return port_; }
  std::string origin() const;                      // "http://127.0.0.1:PORT"
  std::string api(const std::string& path) const;  // origin + prefix + path

  // Queues `answer` for the next request whose path is `path` (with prefix).
  void script(const std::string& path, Scripted answer);
  std::vector<LoggedRequest> requests() const;
  void clear_requests();

  // Bearer tokens the server accepts.
  void grant_token(const std::string& token);
  void revoke_token(const std::string& token);
  bool authorized(const httplib::Request& req) const;

  // Blocks a handler until the server stops or release_held() is called: a
  // service that went silent.
  void hold_until_stopped() const;
  void release_held();
  // Handlers blocked in hold_until_stopped() since the last release.
  int held() const;

  httplib::Server& http() { return http_; }
  const Options& options() const { return options_; }

 private:
  httplib::Server::HandlerResponse before_route(const httplib::Request& req,
                                                httplib::Response& res);

  Options options_;
  httplib::Server http_;
  std::thread thread_;
  int port_ = 0;
  int listen_fd_ = -1;

  mutable std::mutex mu_;
  std::vector<LoggedRequest> log_;
  std::map<const httplib::Request*, size_t> body_slots_;  // entries awaiting their body
  std::map<std::string, std::deque<Scripted>> scripted_;
  std::set<std::string> tokens_;
  mutable std::condition_variable stopping_cv_;
  bool stopping_ = false;
  int releases_ = 0;
  mutable int held_ = 0;
};

// Answers 401 "Unauthorized" unless the request carries a granted token.
bool require_token(const DevServer& server, const httplib::Request& req, httplib::Response& res);

// Escapes text for HTML and SVG markup.
std::string html_escape(const std::string& s);

}  // namespace devserver
