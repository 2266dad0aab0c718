// The program's native widgets as assistive technology reads them (AT-SPI,
// asked directly over D-Bus), for the parts of the window that are not its
// page. The program and the test use the test's session bus as their
// accessibility bus, with a registry of their own, so that parallel tests
// never read each other's windows.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace bm::e2e {

struct Widget {
  std::string role;  // as AT-SPI names it: "label", "push button", ...
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;  // on the screen
};

class AccessibleWidgets {
 public:
  // `bus` is the session bus's address the program uses.
  explicit AccessibleWidgets(std::string bus) : bus_(std::move(bus)) {}
  ~AccessibleWidgets();
  AccessibleWidgets(const AccessibleWidgets&) = delete;
  AccessibleWidgets& operator=(const AccessibleWidgets&) = delete;

  // Starts the registry; call before the program starts.
  Status start();
  // What the program must have in its environment to be read.
  std::vector<std::pair<std::string, std::string>> program_env() const;
  // The shown widgets of the windows of the process `pid`, depth first.
  std::vector<Widget> shown_widgets(pid_t pid);

 private:
  std::string bus_;
  pid_t registry_ = -1;
  GDBusConnection* bus_connection_ = nullptr;
};

}  // namespace bm::e2e
