// A Shell for unit tests of commands: a chosen data directory, and every
// emitted event and opened address kept for the test to read.
#pragma once

#include <stdlib.h>

#include <filesystem>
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

// A private home for one test, with the application data directory inside
// it: HOME points at it and `shell` answers its data directory. Removed at the end.
class TestHome {
 public:
  explicit TestHome(TestShell& shell)
      : root(make_root()), home(root / "home"), data(home / ".local/share/app") {
    std::filesystem::create_directories(data);
    shell.dir = data.string();
    setenv("HOME", home.c_str(), 1);
  }
  ~TestHome() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

  const std::filesystem::path root, home, data;

 private:
  static std::filesystem::path make_root() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "app_test.XXXXXX").string();
    return mkdtemp(tmpl.data());
  }
};

}  // namespace bm
