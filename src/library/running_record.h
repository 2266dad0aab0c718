// What a started game leaves in the user's runtime folder while it runs, so
// that the launcher, started again, finds the game it started before.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace bm::library {

// The game, the process group it was started in (the id of the process it was
// started as) and that process's start, in clock ticks since boot: with the
// id, it tells the game's process from a later one that got the same id.
struct RunningRecord {
  std::string slug;
  std::string platform;
  int group = 0;
  unsigned long long start_ticks = 0;
};

// Writes the record of (slug, platform) into `dir`, replacing an older one.
Status write_running_record(const std::filesystem::path& dir, const RunningRecord& record);
void remove_running_record(const std::filesystem::path& dir, std::string_view slug,
                           std::string_view platform);

// Whether the game of `record` still runs: a process of its group runs, and
// the group's id is not held by a process started at another time.
bool record_runs(const RunningRecord& record);

// The records in `dir` whose games still run. Every other one (unreadable,
// its processes gone, its id taken by another process) is deleted.
std::vector<RunningRecord> take_running_records(const std::filesystem::path& dir);

}  // namespace bm::library
