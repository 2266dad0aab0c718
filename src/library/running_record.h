// What a started game leaves in the user's runtime folder while it runs, so
// that the launcher, started again, finds the game it started before.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace bm::library {

// The game, the boot it was started in, the process group it was started in
// (the id of the process it was started as) and the processes of that group
// its watcher has found, the last found last. A group's id passes to another
// program's processes once the game's have all ended, and a process's id to a
// later process: only a named process, still of the group, ties it to the game.
struct RunningRecord {
  std::string slug;
  std::string platform;
  std::string boot;
  int group = 0;
  std::vector<ProcessMark> processes;
};

// The id of the system's current boot, or empty where the system has none.
const std::string& current_boot();

// The folder of running records under `runtime`, named by the launcher's
// `data` folder, so that launchers with different data never share records.
std::filesystem::path running_records_folder(const std::filesystem::path& runtime,
                                             const std::filesystem::path& data);

// Writes the record of (slug, platform) into `dir`, replacing an older one.
Status write_running_record(const std::filesystem::path& dir, const RunningRecord& record);
void remove_running_record(const std::filesystem::path& dir, std::string_view slug,
                           std::string_view platform);

// Whether the game of `record` still runs: it was started in this boot and a
// process it names still runs, with the same start, in its group.
bool record_runs(const RunningRecord& record);

// The records in `dir` whose games still run. Every other one (unreadable, of
// another boot, none of its processes left) is deleted.
std::vector<RunningRecord> take_running_records(const std::filesystem::path& dir);

}  // namespace bm::library
