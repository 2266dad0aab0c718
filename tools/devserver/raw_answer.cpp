/*
 * Accepts connections on one thread and gives each its own thread, which reads one request,
 * records its head, writes the fixed response and then carries on as then() chose. A pipe links
 * them to stop(): its single byte is never read, so it wakes every thread polling the read end.
 * stop() joins the serving thread, which first joins the connection threads, and only then closes
 * the descriptors.
 */
#include "raw_answer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/ascii_case.h"

namespace devserver {

RawAnswer::RawAnswer(std::string response, std::string host)
    : response_(std::move(response)), host_(std::move(host)) {}

RawAnswer::~RawAnswer() { stop(); }

void RawAnswer::then(After after, std::string tail, int every_ms) {
  after_ = after;
  tail_ = std::move(tail);
  every_ms_ = every_ms;
}

// Port 0 lets the system pick a free port, which getsockname() then reports. After a failure the
// descriptors already opened stay until stop() or the destructor closes them.
bool RawAnswer::start() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || pipe(wake_) != 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  if (inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1) return false;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  if (listen(listen_fd_, 64) != 0) return false;
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
  return true;
}

// May be called again: the thread is no longer joinable and the descriptors are -1.
void RawAnswer::stop() {
  if (thread_.joinable()) {
    (void)!write(wake_[1], "x", 1);
    thread_.join();
  }
  for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

std::string RawAnswer::origin() const { return "http://" + host_ + ":" + std::to_string(port_); }

std::vector<std::string> RawAnswer::heads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return heads_;
}

bool RawAnswer::wait_for_stop(int ms) const {
  pollfd wake{wake_[0], POLLIN, 0};
  // Only a timeout gives 0, so a poll error also counts as a stop.
  return poll(&wake, 1, ms) != 0;
}

void RawAnswer::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) break;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the thread exists, so its decrement cannot come first.
    ++open_;
    connections_.emplace_back([this, fd] {
      answer(fd);
      close(fd);
      --open_;
    });
  }
  for (std::thread& t : connections_) t.join();
  connections_.clear();
}

void RawAnswer::answer(int fd) {
  std::string in;
  char buf[4096];
  size_t head_end;
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    in.append(buf, static_cast<size_t>(n));
  }
  std::string head = in.substr(0, head_end);
  size_t body_len = 0;
  // The search begins at the first line break, which skips the request line; 15 is the length of
  // "content-length:".
  for (size_t pos = 0; (pos = head.find("\r\n", pos)) != std::string::npos;) {
    pos += 2;
    if (bm::ascii_iequals(std::string_view(head).substr(pos, 15), "content-length:"))
      body_len = std::strtoul(head.c_str() + pos + 15, nullptr, 10);
  }
  // Reads may already have brought part of the body. With a 100-byte head and a 20-byte body,
  // reading ends at 124 bytes.
  while (in.size() < head_end + 4 + body_len) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the response is sent, so a client that has its answer finds its request in
    // heads().
    heads_.push_back(head);
  }
  for (size_t off = 0; off < response_.size();) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the process.
    ssize_t n = send(fd, response_.data() + off, response_.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
  carry_on(fd);
}

void RawAnswer::carry_on(int fd) {
  switch (after_) {
    case After::kClose:
      shutdown(fd, SHUT_WR);
      return;
    case After::kDrip:
      for (char c : tail_) {
        if (wait_for_stop(every_ms_) || send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
      }
      break;
    case After::kFlood:
      for (;;) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP)))
          return;
        if (send(fd, tail_.data(), tail_.size(), MSG_NOSIGNAL) <= 0) return;
      }
    case After::kHold:
      break;
  }
  // Silent until stopped, or until the peer closes its side.
  char buf[4096];
  // Input is read and dropped so that the peer's close shows up as a read of 0.
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  while (poll(fds, 2, -1) >= 0 && !fds[1].revents) {
    if (read(fd, buf, sizeof buf) <= 0) return;
  }
}

std::vector<PeerAnswer> unbounded_answers(const std::string& status_line) {
  // The length must match the chunk header below: hex 10000 is 65536, or 64 * 1024.
  const std::string flood(64 * 1024, ' ');
  return {
      {"length of 10^12", status_line + "\r\nContent-Length: 1000000000000\r\n\r\n ",
       RawAnswer::After::kHold, ""},
      {"endless chunks", status_line + "\r\nTransfer-Encoding: chunked\r\n\r\n",
       RawAnswer::After::kFlood, "10000\r\n" + flood + "\r\n"},
      {"endless body without a length", status_line + "\r\n\r\n", RawAnswer::After::kFlood, flood},
  };
}

}  // namespace devserver
