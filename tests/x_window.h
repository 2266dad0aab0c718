// Input that reaches the program's window as a desktop's would, from the X
// server (xdotool), not through the driver; and a display of a test's own for it.
#pragma once

#include <sys/types.h>

#include <string>

namespace bm::e2e {

// Runs xdotool with `args` on the current display; whether it succeeded.
bool xdotool(const std::string& args);

// An X server of this test's own, which DISPLAY names while it lives, so that
// the windows of tests running beside it can neither cover its window's place
// for a pointer click nor take its keyboard focus. Make it before the Launcher.
class OwnDisplay {
 public:
  OwnDisplay();
  ~OwnDisplay();
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string previous_;
  bool had_previous_ = false;
};

}  // namespace bm::e2e
