/*
 * Turns the relative paths of an install into an ordered list of launch targets and settles on one
 * of them. list_launch_targets filters the paths, finds a primary launcher, then gathers the files
 * in its folder that share its base name; pick_launch_target and resolve_launch_exe take the front
 * of such a list as the default. Names are matched in lower case, but the paths handed out keep
 * their original spelling. Paths are expected to use "/" as separator.
 */
#include "library/launch_targets.h"

#include <algorithm>

#include "platform/ascii_case.h"
#include "platform/unicode.h"

namespace bm::library {

namespace {

std::string_view file_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Empty for a top-level path, so top-level files compare as being in the same folder.
std::string_view folder_of(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

// The result is a view into `path` and must not outlive it.
std::string_view launch_stem(std::string_view path) {
  std::string_view name = file_name(path);
  if (name.ends_with(".exe") || name.ends_with(".EXE")) name.remove_suffix(4);
  return name;
}

json::Value launch_target_to_json(const LaunchTarget& t) {
  json::Value o = json::Value::object();
  o.add("exe", t.exe);
  o.add("arch", t.arch);
  o.add("label", t.label);
  return o;
}

json::Value launch_targets_to_json(const std::vector<LaunchTarget>& list) {
  json::Value out = json::Value::array();
  for (const LaunchTarget& t : list) out.push_back(launch_target_to_json(t));
  return out;
}

// "python" is looked for in the whole path, so PythonTools/Game.exe is refused as well. "lib" must
// be a complete folder name: lib/Game.exe and x/Lib/Game.exe are refused, while mylib/Game.exe and
// libs/Game.exe pass.
bool is_launcher(std::string_view path) {
  // Extensions and these folder names are ASCII words, compared as such.
  std::string lower = ascii_lower(path);
  std::string_view l = lower;
  return l.ends_with(".exe") && l.find("python") == std::string_view::npos &&
         !l.starts_with("lib/") && l.find("/lib/") == std::string_view::npos;
}

// The architecture is read from the name alone: a stem ending in "-32" means x86, anything else
// x64. The stem keeps an ending such as ".Exe", so "Game-32.Exe" counts as x64.
LaunchTarget target_for(std::string_view path) {
  bool x86 = std::string_view(to_lower(launch_stem(path))).ends_with("-32");
  return LaunchTarget{std::string(path), x86 ? "x86" : "x64", x86 ? "32-bit" : "64-bit"};
}

std::vector<LaunchTarget> list_launch_targets(const std::vector<std::string>& paths) {
  std::vector<bool> launcher(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) launcher[i] = is_launcher(paths[i]);

  // The first top-level launcher, else the one with the fewest "/" (earliest wins ties).
  std::optional<size_t> primary;
  size_t best_depth = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!launcher[i]) continue;
    size_t depth = std::count(paths[i].begin(), paths[i].end(), '/');
    if (!primary || depth < best_depth) {
      primary = i;
      best_depth = depth;
    }
    // No path can have fewer than zero slashes, so the search is over.
    if (depth == 0) break;
  }
  if (!primary) return {};

  std::string_view folder = folder_of(paths[*primary]);
  std::string_view base_stem = launch_stem(paths[*primary]);
  // The primary may itself be the 32-bit build. From "Game-32.exe" the base becomes "game", which
  // then matches both Game.exe and Game-32.exe; only one "-32" is removed, so Game-32-32.exe does
  // not match.
  if (base_stem.ends_with("-32")) base_stem.remove_suffix(3);
  std::string base = to_lower(base_stem);
  std::string base32 = base + "-32";

  std::vector<LaunchTarget> out;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!launcher[i] || folder_of(paths[i]) != folder) continue;
    std::string s = to_lower(launch_stem(paths[i]));
    if (s == base || s == base32) out.push_back(target_for(paths[i]));
  }
  // As text "x64" sorts before "x86", which puts 64-bit builds first. The sort is stable, so
  // targets of one architecture stay in the order of `paths`.
  std::stable_sort(out.begin(), out.end(),
                   [](const LaunchTarget& a, const LaunchTarget& b) { return a.arch < b.arch; });
  return out;
}

std::optional<std::string> pick_launch_target(const std::vector<std::string>& paths) {
  std::vector<LaunchTarget> targets = list_launch_targets(paths);
  if (targets.empty()) return std::nullopt;
  return targets.front().exe;
}

std::optional<std::string> resolve_launch_exe(const std::vector<LaunchTarget>& targets,
                                              const std::optional<std::string>& stored) {
  // The stored path must match a target exactly, letter case and folder included; otherwise the
  // choice falls through to the default.
  if (stored) {
    for (const LaunchTarget& t : targets) {
      if (t.exe == *stored) return stored;
    }
  }
  if (targets.empty()) return std::nullopt;
  return targets.front().exe;
}

}  // namespace bm::library
