// A Shell for unit tests of commands: a chosen data directory, and every
// emitted event and opened address kept for the test to read.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell.h"

namespace bm {

class TestShell : public Shell {
 public:
  // What data_dir() answers: a folder, or an error to stand for an unresolvable one.
  Result<std::string> dir = std::string("/nonexistent");
  // Called with every emission (from the emitting thread), after it is recorded.
  std::function<void(const std::string& event, const json::Value& payload)> on_emit;

  Result<std::string> data_dir() override { return dir; }

  Status emit(const std::string& event, const json::Value& payload) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back(event + " " + payload.dump());
    }
    if (on_emit) on_emit(event, payload);
    return Ok();
  }

  Status open_url(const std::string& url) override {
    std::lock_guard<std::mutex> lock(mu_);
    opened_.push_back(url);
    return Ok();
  }

  Status restart(const std::string&) override { return Err("no restart in tests"); }

  // "event payload-json", in the order of emission.
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  std::vector<std::string> opened() const {
    std::lock_guard<std::mutex> lock(mu_);
    return opened_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<std::string> opened_;
};

}  // namespace bm
