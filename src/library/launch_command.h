// How a launch target (a ".exe" of the install) starts on Linux.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace bm::library {

struct LaunchCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path working_dir;

  bool operator==(const LaunchCommand&) const = default;
};

// A shell launcher of the same stem ending in ".sh" beside `target` (as PC
// builds carry for Linux) is run with /bin/sh; otherwise `target` itself,
// after its owner's execute bit is set, since file-set installs write files
// without it. Both start in the target's folder. Fails, and starts nothing,
// when the target or its shell launcher leads out of `install` through a
// link, or with the system's text when the bit cannot be set.
Result<LaunchCommand> launch_command(const std::filesystem::path& install,
                                     const std::filesystem::path& target);

}  // namespace bm::library
