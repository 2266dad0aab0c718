// Starts this program again as a command child (command_child.h) and waits
// for its end, whether it answers or kills itself at its write point.
#pragma once

#include <string>

#include "command_child.h"

namespace soak {

struct ChildRun {
  bool killed = false;  // it ended by SIGKILL
  int status = -1;      // exit status when it ended by itself
  std::string output;   // what it printed
  uint64_t writes = 0;  // write points it passed (write_points.h)
  uint64_t records = 0;
};

ChildRun run_command(const ChildCommand& command);

}  // namespace soak
