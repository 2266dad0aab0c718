#include "x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace bm::e2e {

bool xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

bool focus_window(const std::string& window) {
  return !window.empty() && xdotool("windowfocus --sync " + window);
}

namespace {

// Reads the display number Xvfb writes to `fd` once it accepts clients.
std::string read_display_number(int fd) {
  std::string number;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 30000) == 1) {
    char c;
    if (read(fd, &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  return number;
}

}  // namespace

OwnDisplay::OwnDisplay(const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const std::string write_end = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb", "-displayfd", write_end, "-screen", "0", screen,
                                   "-nolisten", "tcp",
                                   // what a test says on the root window outlives its connection
                                   "-noreset"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    close(fds[0]);
    return;
  }
  const std::string number = read_display_number(fds[0]);
  close(fds[0]);
  if (number.empty()) return;
  name_ = ":" + number;
  if (const char* old = std::getenv("DISPLAY")) {
    previous_ = old;
    had_previous_ = true;
  }
  setenv("DISPLAY", name_.c_str(), 1);
}

OwnDisplay::~OwnDisplay() {
  if (!name_.empty()) {
    if (had_previous_)
      setenv("DISPLAY", previous_.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

OtherWindow::OtherWindow(int x, int y, int width, int height) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  display_ = display;
  const int screen = DefaultScreen(display);
  window_ = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, width, height, 0,
                                BlackPixel(display, screen), WhitePixel(display, screen));
  XStoreName(display, window_, "another program");
  XSelectInput(display, window_, StructureNotifyMask);
  XMapRaised(display, window_);
  // Focus can go only to a window the server has mapped.
  XEvent event;
  do XWindowEvent(display, window_, StructureNotifyMask, &event);
  while (event.type != MapNotify);
  id_ = std::to_string(window_);
}

OtherWindow::~OtherWindow() {
  if (!display_) return;
  auto* display = static_cast<Display*>(display_);
  XDestroyWindow(display, window_);
  XCloseDisplay(display);
}

bool OtherWindow::take_focus() const { return focus_window(id_); }

bool set_work_area(int x, int y, int width, int height) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Window root = DefaultRootWindow(display);
  auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
  // GTK trusts the hints only under a window manager that names its check
  // window on the root and on that window itself: the root stands for both.
  Window check = root;
  XChangeProperty(display, root, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&check), 1);
  // The desktop-wide area, which GTK takes for the primary monitor, and GTK's
  // own per-monitor list (of desktop 0), which it takes for any monitor.
  Atom supported[] = {atom("_NET_WORKAREA"), atom("_GTK_WORKAREAS")};
  XChangeProperty(display, root, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(supported), 2);
  long area[4] = {x, y, width, height};
  for (const char* name : {"_NET_WORKAREA", "_GTK_WORKAREAS_D0"})
    XChangeProperty(display, root, atom(name), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(area), 4);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

}  // namespace bm::e2e
