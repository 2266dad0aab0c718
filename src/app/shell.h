// What commands need of the desktop shell. The GTK application implements it;
// tests stand in with their own.
#pragma once

#include <string>

#include "platform/json.h"
#include "platform/result.h"

namespace bm {

class Shell {
 public:
  virtual ~Shell() = default;
  // The per-user application data directory (created by its first writer).
  virtual Result<std::string> data_dir() = 0;
  // Broadcasts an event to every window; callable from any thread.
  virtual Status emit(const std::string& event, const json::Value& payload) = 0;
  // Opens an address in the member's browser.
  virtual Status open_url(const std::string& url) = 0;
  // Ends this process and starts the executable at `path` in its place.
  virtual Status restart(const std::string& path) = 0;
};

}  // namespace bm
