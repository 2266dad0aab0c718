#include "library/game_runner.h"

#include <system_error>
#include <thread>

#include "library/file_entry.h"
#include "library/folder_files.h"
#include "library/install_index.h"
#include "library/launch_command.h"
#include "library/launch_targets.h"
#include "platform/safe_path.h"

namespace bm::library {

Result<std::unique_ptr<ChildProcess>> spawn_game(const Spawner& spawner,
                                                 const std::filesystem::path& install,
                                                 std::string_view exe) {
  const std::optional<std::filesystem::path> program = safe_join(install, exe);
  if (!program) return Err("launcher exe lies outside the game folder");
  BM_ASSIGN_OR_RETURN(const LaunchCommand command, launch_command(install, *program));
  return spawner(command.program, command.args, command.working_dir);
}

void watch_game(ChildProcess& child, const std::atomic<bool>& stop,
                std::chrono::milliseconds poll_interval) {
  for (;;) {
    if (stop.load()) (void)child.kill();
    const Result<bool> exited = child.try_wait();
    if (!exited.ok() || *exited) return;
    std::this_thread::sleep_for(poll_interval);
  }
}

Status launch_game(const std::filesystem::path& index, std::string_view slug,
                   std::string_view platform, const GameHooks& hooks,
                   const RunnerOptions& options) {
  const std::optional<InstallRecord> record = find_record(index, slug, platform);
  if (!record) return Err("game is not installed");
  const std::optional<std::string> exe = resolve_launch_exe(
      list_launch_targets(paths_of(read_state(record->install_path))), record->launch_exe);
  if (!exe) return Err("no launcher exe found");
  // Claimed before the start: a second start would be a second process whose
  // flag replaces the first's, and one of them could no longer be stopped.
  const StopFlag flag = hooks.register_stop();
  if (!flag) return Err("game is already running");
  Result<std::unique_ptr<ChildProcess>> started =
      spawn_game(options.spawner, record->install_path, *exe);
  if (!started.ok()) {
    hooks.unregister(flag);
    return Err(started.error());
  }
  const std::shared_ptr<ChildProcess> child = std::move(started).value();
  try {
    std::thread([child, flag, exited = hooks.exited, poll = options.poll_interval] {
      watch_game(*child, *flag, poll);
      exited(flag);
    }).detach();
  } catch (const std::system_error& e) {
    // Without a watcher nobody could stop or report the game: end it again.
    (void)child->kill();
    hooks.exited(flag);
    return Err(std::string("the game could not be watched: ") + e.what());
  }
  return Ok();
}

}  // namespace bm::library
