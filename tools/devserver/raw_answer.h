// A loopback listener that answers every connection with fixed bytes, status
// line included: for answers an HTTP server library will not write (its own
// reason phrase, a body that breaks off, a connection closed unanswered).
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devserver {

class RawAnswer {
 public:
  // `response` is written as is after each request head (and its body) is read.
  explicit RawAnswer(std::string response, std::string host = "127.0.0.1");
  ~RawAnswer();
  RawAnswer(const RawAnswer&) = delete;
  RawAnswer& operator=(const RawAnswer&) = delete;

  bool start();
  void stop();

  int port() const { return port_; }
  std::string origin() const;  // "http://HOST:PORT"
  // The request heads received so far, each up to its blank line.
  std::vector<std::string> heads() const;

 private:
  void serve();
  void answer(int fd);

  std::string response_;
  std::string host_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
};

}  // namespace devserver
