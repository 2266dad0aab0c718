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

void watch_game(ChildProcess& child, const std::atomic<bool>& stop, const WatchTiming& timing,
                const std::function<bool()>& group_runs) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next_look = Clock::now();
  for (;;) {
    const bool stopping = stop.load();
    if (stopping) (void)child.kill();
    const Result<bool> exited = child.try_wait();
    if (!exited.ok()) return;
    // A script that does not exec its program leaves the game in the group.
    if (*exited && (stopping || Clock::now() >= next_look)) {
      if (!group_runs()) return;
      next_look = Clock::now() + timing.group_interval;
    }
    std::this_thread::sleep_for(timing.poll_interval);
  }
}

namespace {

// Follows a game's group through its record: the last process found is
// looked at first, and /proc is walked only once every named one has gone.
// The record is kept on disk as it changes; `unrecorded` hears of the first
// write that fails.
class RecordedGroup {
 public:
  RecordedGroup(RunningRecord record, std::filesystem::path dir,
                std::function<void(const std::string&)> unrecorded)
      : record_(std::move(record)), dir_(std::move(dir)), unrecorded_(std::move(unrecorded)) {}

  void save() {
    if (dir_.empty()) return;
    const Status written = write_running_record(dir_, record_);
    if (written.ok() || said_) return;
    said_ = true;
    if (unrecorded_)
      unrecorded_("The game runs, but a launcher started again will not find it running: " +
                  written.error());
  }

  bool runs() {
    std::vector<ProcessMark>& named = record_.processes;
    const int group = record_.group;
    if (!named.empty() && runs_in_group(named.back(), group)) return true;
    // An ended process never comes back under its mark.
    std::erase_if(named, [&](const ProcessMark& p) { return !runs_in_group(p, group); });
    if (named.empty()) {
      const std::optional<ProcessMark> found = find_in_group(group);
      if (!found) return false;
      named.push_back(*found);
    }
    save();
    return true;
  }

  void remove() {
    if (!dir_.empty()) remove_running_record(dir_, record_.slug, record_.platform);
  }

 private:
  RunningRecord record_;
  std::filesystem::path dir_;
  std::function<void(const std::string&)> unrecorded_;
  bool said_ = false;
};

// Leaves a watcher to run on its own. A fresh start writes its record first
// (off the interface thread: the write waits for the disk); the record goes
// before `exited` runs.
Status start_watcher(std::shared_ptr<ChildProcess> child, const StopFlag& flag,
                     const GameHooks& hooks, const RunnerOptions& options, RunningRecord record,
                     bool fresh) {
  try {
    std::thread([child, flag, exited = hooks.exited, timing = options.timing,
                 group = std::make_shared<RecordedGroup>(std::move(record), options.records,
                                                         hooks.unrecorded),
                 fresh] {
      if (fresh) group->save();
      watch_game(*child, *flag, timing, [&] { return group->runs(); });
      group->remove();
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
  BM_TRY(children_can_be_waited_for());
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
  RunningRecord running{std::string(slug), std::string(platform), current_boot(), child->pid(), {}};
  // Unreaped, the child's stat is there to read.
  if (const std::optional<ProcStat> stat = read_proc_stat(child->pid()))
    running.processes.push_back({child->pid(), stat->start_ticks});
  return start_watcher(child, flag, hooks, options, std::move(running), true);
}

void resume_games(
    const std::function<GameHooks(const std::string& slug, const std::string& platform)>& hooks_for,
    const RunnerOptions& options) {
  if (options.records.empty()) return;
  for (RunningRecord& record : take_running_records(options.records)) {
    const GameHooks hooks = hooks_for(record.slug, record.platform);
    const StopFlag flag = hooks.register_stop();
    if (!flag) continue;
    (void)start_watcher(follow_group(record.group), flag, hooks, options, std::move(record), false);
  }
}

}  // namespace bm::library
