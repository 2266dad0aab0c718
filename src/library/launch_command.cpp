#include "library/launch_command.h"

#include <algorithm>
#include <optional>

#include "library/launch_targets.h"

namespace bm::library {

namespace fs = std::filesystem;

namespace {

// Where `p` leads with every link on its way resolved (a dangling one too),
// when that lies inside `root` (resolved as well).
std::optional<fs::path> resolved_inside(const fs::path& root, fs::path p) {
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  for (int hops = 0; fs::is_symlink(p, ec); ++hops) {
    if (hops == 40) return std::nullopt;  // a loop, as the system counts it
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) return std::nullopt;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  const fs::path real = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  auto [b, r] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
  if (b != base.end()) return std::nullopt;
  return real;
}

Error outside(const fs::path& p) {
  return Err(p.filename().string() + " leads outside the game folder");
}

}  // namespace

Result<LaunchCommand> launch_command(const fs::path& install, const fs::path& target) {
  const fs::path folder = target.parent_path();
  const fs::path shell = folder / (std::string(launch_stem(target.filename().string())) + ".sh");
  std::error_code ec;
  const std::optional<fs::path> program = resolved_inside(install, target);
  if (!program) return outside(target);
  if (fs::exists(fs::symlink_status(shell, ec)) && !resolved_inside(install, shell))
    return outside(shell);
  if (fs::is_regular_file(shell, ec)) return LaunchCommand{"/bin/sh", {shell.string()}, folder};
  // The resolved path, so that no link is followed on the way to the change.
  fs::permissions(*program, fs::perms::owner_exec, fs::perm_options::add, ec);
  if (ec) return Err(ec.message());
  return LaunchCommand{target, {}, folder};
}

}  // namespace bm::library
