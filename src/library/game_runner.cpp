#include "library/game_runner.h"

#include <system_error>
#include <thread>

#include "library/file_entry.h"
#include "library/folder_files.h"
#include "library/install_index.h"
#include "library/launch_command.h"
#include "library/launch_targets.h"
#include "library/running_record.h"
#include "platform/proc_stat.h"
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

void watch_game(ChildProcess& child, const std::atomic<bool>& stop, const WatchTiming& timing) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next_look = Clock::now();
  for (;;) {
    const bool stopping = stop.load();
    if (stopping) (void)child.kill();
    const Result<bool> exited = child.try_wait();
    if (!exited.ok()) return;
    // A script that does not exec its program leaves the game in the group.
    if (*exited && (stopping || Clock::now() >= next_look)) {
      if (!group_lives(child.pid())) return;
      next_look = Clock::now() + timing.group_interval;
    }
    std::this_thread::sleep_for(timing.poll_interval);
  }
}

namespace {

// Leaves a watcher to run on its own. It writes `record` (off the interface
// thread: the write waits for the disk) and removes the game's record before
// `exited` runs.
Status start_watcher(std::shared_ptr<ChildProcess> child, const StopFlag& flag,
                     const GameHooks& hooks, const RunnerOptions& options,
                     std::optional<RunningRecord> record, std::string slug, std::string platform) {
  try {
    std::thread([child, flag, exited = hooks.exited, timing = options.timing,
                 records = options.records, record = std::move(record), slug = std::move(slug),
                 platform = std::move(platform)] {
      // Without a record, only a launcher started again misses the game.
      if (record && !records.empty()) (void)write_running_record(records, *record);
      watch_game(*child, *flag, timing);
      if (!records.empty()) remove_running_record(records, slug, platform);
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

}  // namespace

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
  // Unreaped, the child's stat is there to read.
  std::optional<RunningRecord> running;
  if (const std::optional<ProcStat> stat = read_proc_stat(child->pid()))
    running =
        RunningRecord{std::string(slug), std::string(platform), child->pid(), stat->start_ticks};
  return start_watcher(child, flag, hooks, options, std::move(running), std::string(slug),
                       std::string(platform));
}

void resume_games(
    const std::function<GameHooks(const std::string& slug, const std::string& platform)>& hooks_for,
    const RunnerOptions& options) {
  if (options.records.empty()) return;
  for (RunningRecord& record : take_running_records(options.records)) {
    const GameHooks hooks = hooks_for(record.slug, record.platform);
    const StopFlag flag = hooks.register_stop();
    if (!flag) continue;
    (void)start_watcher(follow_group(record.group), flag, hooks, options, std::nullopt,
                        std::move(record.slug), std::move(record.platform));
  }
}

}  // namespace bm::library
