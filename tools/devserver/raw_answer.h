// A loopback listener that answers every connection with fixed bytes, status
// line included: for answers an HTTP server library will not write (its own
// reason phrase, a body that breaks off, a connection closed unanswered), and
// for peers that misbehave after their first bytes (stall, drip, flood).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devserver {

class RawAnswer {
 public:
  // What a connection does once `response` is written.
  enum class After {
    kClose,  // ends the answer (the default)
    kHold,   // keeps the connection open and silent until stop()
    kDrip,   // writes `tail` one byte at a time, `every_ms` apart, then holds
    kFlood,  // writes `tail` again and again until the peer goes away
  };

  // `response` is written as is after each request head (and its body) is read.
  explicit RawAnswer(std::string response, std::string host = "127.0.0.1");
  ~RawAnswer();
  RawAnswer(const RawAnswer&) = delete;
  RawAnswer& operator=(const RawAnswer&) = delete;

  // Set before start().
  void then(After after, std::string tail = "", int every_ms = 0);

  bool start();
  void stop();

  int port() const { return port_; }
  std::string origin() const;  // "http://HOST:PORT"
  // The request heads received so far, each up to its blank line.
  std::vector<std::string> heads() const;
  // Connections accepted and not yet closed by either side.
  int open_connections() const { return open_; }

 private:
  void serve();
  void answer(int fd);
  void carry_on(int fd);
  bool wait_for_stop(int ms) const;  // true once stop() was called

  std::string response_;
  std::string host_;
  After after_ = After::kClose;
  std::string tail_;
  int every_ms_ = 0;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> open_{0};
  std::thread thread_;
  std::vector<std::thread> connections_;  // the serving thread's own
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
};

// One way a peer answers: its first bytes, then what it does.
struct PeerAnswer {
  const char* name;
  std::string bytes;
  RawAnswer::After after;
  std::string tail;
};

// Answers too large to hold, each after `status_line`: a Content-Length of
// 10^12 and then silence, chunks without end, and a body without a length
// that never ends.
std::vector<PeerAnswer> unbounded_answers(const std::string& status_line = "HTTP/1.1 200 OK");

}  // namespace devserver
