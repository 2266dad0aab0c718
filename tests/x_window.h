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
  // `screen`: Xvfb's screen, "WIDTHxHEIGHTxDEPTH".
  explicit OwnDisplay(const std::string& screen = "1920x1080x24");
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

// A plain X window of the caller's own, above the others on the current
// display: the window a member moves to (their game, a browser) when they
// give it the keyboard focus.
class OtherWindow {
 public:
  // At (x, y) of the screen, `width` by `height`, mapped once this returns.
  OtherWindow(int x, int y, int width, int height);
  ~OtherWindow();
  OtherWindow(const OtherWindow&) = delete;
  OtherWindow& operator=(const OtherWindow&) = delete;

  // Its id as xdotool names windows; empty when it could not be made.
  const std::string& id() const { return id_; }
  // Gives it the keyboard focus, as a desktop does when the member clicks it.
  bool take_focus() const;

 private:
  void* display_ = nullptr;  // the Xlib connection that owns the window
  unsigned long window_ = 0;
  std::string id_;
};

// Says on the current display's root window, as a desktop's window manager
// does, that panels leave the screen's rectangle (x, y, width, height) to
// windows; GTK reads it as the monitor's work area. Whether it was said.
bool set_work_area(int x, int y, int width, int height);

// Gives `window` (an xdotool id) the keyboard focus and waits until it has it.
bool focus_window(const std::string& window);

}  // namespace bm::e2e
