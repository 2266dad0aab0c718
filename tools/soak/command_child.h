// The process the soak kills: one command of the launcher's command table,
// dispatched exactly as the window's bridge dispatches it, against a local
// publisher service. It prints "ok <answer>" or "error <text>", then
// "writes <points> records <points>" (write_points.h), and exits.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace soak {

struct ChildCommand {
  std::string origin;    // the service origin
  std::string data_dir;  // the application data directory
  std::string name;      // e.g. "install_game"
  std::string args;      // the JSON argument object
  // A tmpfs of this many bytes is mounted at `tmpfs_at` (in a mount namespace
  // of the child's own) before the command runs.
  std::string tmpfs_at;
  uint64_t tmpfs_bytes = 0;
  // After mounting: the index is written with this text, then the rest of
  // the tmpfs filled up, so that nothing more fits.
  std::optional<std::string> fill_with_index;
  // Ends the command with SIGKILL just before this write point (0: never);
  // counted among record points only when `kill_at_record`.
  uint64_t kill_at = 0;
  bool kill_at_record = false;
  // After the command: discard_partial of this folder, reported on a second line.
  std::string then_discard;
};

// The child's argument list (after the program path) and back.
std::vector<std::string> child_arguments(const ChildCommand& command);
std::optional<ChildCommand> parse_child_arguments(const std::vector<std::string>& args);

// Runs the command in this process; the exit status of the child.
int run_child(const ChildCommand& command);

}  // namespace soak
