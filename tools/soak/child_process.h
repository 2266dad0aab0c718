// Starts this program again as a command child (command_child.h) and either
// waits for its answer or kills it with SIGKILL after a given time.
#pragma once

#include <optional>
#include <string>

#include "command_child.h"

namespace soak {

struct ChildRun {
  bool killed = false;  // SIGKILL came before the child ended
  int status = -1;      // exit status when it ended by itself
  std::string output;   // what it printed
  double millis = 0;    // from start to end or kill
};

// `kill_after_ms` none: waits for the end.
ChildRun run_command(const ChildCommand& command, std::optional<double> kill_after_ms);

}  // namespace soak
