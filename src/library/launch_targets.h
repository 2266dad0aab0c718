// Choosing a game's launch targets (its ".exe" files) from the relative paths
// of its install.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace bm::library {

struct LaunchTarget {
  std::string exe;    // relative path, as in the file list
  std::string arch;   // "x64" or "x86"
  std::string label;  // "64-bit" or "32-bit"

  bool operator==(const LaunchTarget&) const = default;
};

json::Value launch_target_to_json(const LaunchTarget& t);
json::Value launch_targets_to_json(const std::vector<LaunchTarget>& list);

// The file name of `path` without a final ".exe" or ".EXE" (other letter cases stay).
std::string_view launch_stem(std::string_view path);

// An ".exe" outside any "lib" folder and without "python" (any letter case).
bool is_launcher(std::string_view path);
LaunchTarget target_for(std::string_view path);
// The primary launcher and its siblings of the same base name (with or
// without "-32"), 64-bit builds first.
std::vector<LaunchTarget> list_launch_targets(const std::vector<std::string>& paths);
std::optional<std::string> pick_launch_target(const std::vector<std::string>& paths);
// The stored choice when it is still a target, else the first target.
std::optional<std::string> resolve_launch_exe(const std::vector<LaunchTarget>& targets,
                                              const std::optional<std::string>& stored);

}  // namespace bm::library
