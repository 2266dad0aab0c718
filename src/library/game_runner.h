// Starting an installed game as a child process and watching it, on a thread
// of its own, until the last process of its process group has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/result.h"

namespace bm::library {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::chrono::milliseconds kExitPollInterval{400};
// How often the processes of a game's group are looked for once the process
// it was started as has ended (a walk over /proc, so not at every poll).
inline constexpr std::chrono::milliseconds kGroupPollInterval{1000};

// Starts `exe` (relative to `install`, from the folder's own files) in the
// folder that holds it, as launch_command maps it. The path must pass
// safe_join under `install`, so a state file cannot point a start outside the
// install folder.
Result<std::unique_ptr<ChildProcess>> spawn_game(const Spawner& spawner,
                                                 const std::filesystem::path& install,
                                                 std::string_view exe);

// What a start needs of the shared state. `register_stop` enters a fresh stop
// flag under the game's key, or answers none while a start of the game is
// registered; `unregister` drops it again when the start fails; `exited` runs
// on the watcher thread once the process has ended, with the flag of that
// start; `unrecorded` runs on the watcher thread, once, when the game's
// record cannot be written, with a text that says so.
struct GameHooks {
  std::function<StopFlag()> register_stop;
  std::function<void(const StopFlag&)> unregister;
  std::function<void(const StopFlag&)> exited;
  std::function<void(const std::string& message)> unrecorded;
};

struct WatchTiming {
  std::chrono::milliseconds poll_interval = kExitPollInterval;
  std::chrono::milliseconds group_interval = kGroupPollInterval;
};

struct RunnerOptions {
  Spawner spawner = spawn_process;
  WatchTiming timing;
  // Where a running game keeps its record (running_record.h); none if empty.
  std::filesystem::path records;
};

// Starts the installed game of (slug, platform) from the index at `index`,
// registers its stop flag and leaves a watcher thread to run on its own.
// Fails with "game is not installed", "no launcher exe found", "game is
// already running", a launcher that cannot wait for its children (starting
// nothing) or the start's error; nothing stays registered unless the process
// started. A record that cannot be written does not stop the game.
Status launch_game(const std::filesystem::path& index, std::string_view slug,
                   std::string_view platform, const GameHooks& hooks,
                   const RunnerOptions& options = {});

// Finds again the games whose records in `options.records` say they still
// run (started before the launcher was), and registers and watches each as
// if it had just been started; `hooks_for` makes the hooks of one game.
// Records of games that have ended are dropped.
void resume_games(
    const std::function<GameHooks(const std::string& slug, const std::string& platform)>& hooks_for,
    const RunnerOptions& options);

// The watcher's loop: at each pass that sees `stop` it kills the child's
// process group; it returns once the child has exited and `group_runs`
// answers false, or when a poll fails.
void watch_game(ChildProcess& child, const std::atomic<bool>& stop, const WatchTiming& timing,
                const std::function<bool()>& group_runs);

}  // namespace bm::library
