#include "library/launch_command.h"

#include "library/launch_targets.h"

namespace bm::library {

namespace fs = std::filesystem;

Result<LaunchCommand> launch_command(const fs::path& target) {
  const fs::path folder = target.parent_path();
  const fs::path shell = folder / (std::string(launch_stem(target.filename().string())) + ".sh");
  std::error_code ec;
  if (fs::is_regular_file(shell, ec)) return LaunchCommand{"/bin/sh", {shell.string()}, folder};
  fs::permissions(target, fs::perms::owner_exec, fs::perm_options::add, ec);
  if (ec) return Err(ec.message());
  return LaunchCommand{target, {}, folder};
}

}  // namespace bm::library
