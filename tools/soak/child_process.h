// Starts this program again as a command child (command_child.h) and waits
// for its end, whether it answers or kills itself at its write point.
#pragma once

#include <string>
#include <vector>

#include "command_child.h"

namespace soak {

struct ChildRun {
  bool killed = false;  // it ended by SIGKILL
  int signal = 0;       // the signal that ended it, if one did
  int status = -1;      // exit status when it ended by itself
  std::string output;   // what it printed
  uint64_t writes = 0;  // write points it passed (write_points.h)
  uint64_t records = 0;
};

ChildRun run_command(const ChildCommand& command);

// Runs `argv` (a program path, then its arguments) the same way.
ChildRun run_program(const std::vector<std::string>& argv);

// What ended the child when that was neither its own exit nor, when it was
// `armed` to kill itself, its SIGKILL ("died of signal 11 (Segmentation
// fault)"); "" otherwise.
std::string unexpected_end(const ChildRun& run, bool armed);

}  // namespace soak
