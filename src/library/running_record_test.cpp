#include "library/running_record.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "library/test_folder.h"
#include "platform/proc_stat.h"
#include "platform/process.h"

namespace bm::library {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A game as a process group of its own, started from a shell script.
class Group {
 public:
  Group(const TestFolder& folder, const std::string& name, const std::string& body) {
    const fs::path script = folder.put(name + ".sh", "#!/bin/sh\n" + body + "\n");
    fs::permissions(script, fs::perms(0755));
    auto child = spawn_process(script, {}, folder.root());
    EXPECT_TRUE(child.ok()) << child.error();
    if (!child.ok()) return;
    child_ = std::move(child).value();
    group_ = child_->pid();
    start_ = read_proc_stat(group_)->start_ticks;
  }
  ~Group() {
    if (group_) ::kill(-group_, SIGKILL);
    for (int i = 0; i < 500 && child_ && !*child_->try_wait(); ++i)
      std::this_thread::sleep_for(milliseconds(10));
  }
  int group() const { return group_; }
  unsigned long long start() const { return start_; }
  // Waits for the started process to end and reaps it, so that no process is
  // left under the group's id (up to 10 s).
  void reap_leader() {
    for (int i = 0; i < 1000 && !*child_->try_wait(); ++i)
      std::this_thread::sleep_for(milliseconds(10));
    child_.reset();
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  int group_ = 0;
  unsigned long long start_ = 0;
};

// The process whose id the game's script wrote into `file` (up to 10 s).
ProcessMark written_mark(const TestFolder& folder, const std::string& file) {
  for (int i = 0; i < 500; ++i) {
    int pid = 0;
    std::istringstream(folder.read(file)) >> pid;
    if (const std::optional<ProcStat> stat = pid ? read_proc_stat(pid) : std::nullopt)
      return {pid, stat->start_ticks};
    std::this_thread::sleep_for(milliseconds(20));
  }
  ADD_FAILURE() << "no process in " << file;
  return {};
}

TEST(RunningRecord, OnlyRecordsOfGamesThatStillRunAreTakenTheOthersDropped) {
  TestFolder folder;
  const fs::path dir = folder / "run/running-games";
  const std::string boot = current_boot();
  ASSERT_FALSE(boot.empty());
  Group game(folder, "game", "exec sleep 30");
  Group ended(folder, "ended", "exit 0");
  ended.reap_leader();
  // The started script has ended and is gone; what it started in the background runs on.
  Group helper(folder, "helper", "sleep 30 &\necho $! > helper.pid\nexit 0");
  const ProcessMark helper_program = written_mark(folder, "helper.pid");
  const int helper_group = helper.group();
  helper.reap_leader();
  ASSERT_EQ(read_proc_stat(helper_group), std::nullopt);
  ASSERT_TRUE(group_lives(helper_group));
  // Another program's job whose first process has ended: its group took an
  // id that a game's group once had.
  Group job(folder, "job", "sleep 30 &\nexit 0");
  const int job_group = job.group();
  job.reap_leader();
  ASSERT_TRUE(group_lives(job_group));

  const ProcessMark game_leader{game.group(), game.start()};
  struct Case {
    const char* what;
    RunningRecord record;
    bool taken;
  } cases[] = {
      {"running", {"a", "pc", boot, game.group(), {game_leader}}, true},
      {"a named process's id was reused with another start time",
       {"b", "pc", boot, game.group(), {{game.group(), game.start() + 1}}},
       false},
      {"its group is gone",
       {"c", "pc", boot, ended.group(), {{ended.group(), ended.start()}}},
       false},
      // A stop would signal every process the launcher may signal.
      {"names the group of init",
       {"e", "pc", boot, 1, {{1, read_proc_stat(1)->start_ticks}}},
       false},
      {"its script has ended, a named helper runs on",
       {"d", "pc", boot, helper_group, {{helper_group, helper.start()}, helper_program}},
       true},
      {"of another boot", {"g", "pc", "another-boot", game.group(), {game_leader}}, false},
      {"its named processes are gone, its group's id now another program's",
       {"h", "pc", boot, job_group, {{job_group, job.start() + 1}, {ended.group(), ended.start()}}},
       false},
      {"a process it names has left for another group",
       {"i", "pc", boot, job_group, {game_leader}},
       false},
  };
  for (const Case& c : cases) ASSERT_TRUE(write_running_record(dir, c.record).ok()) << c.what;
  // Stale files: not a record, one without a boot, and the record of a
  // running game under a name not its own.
  folder.put("run/running-games/garbage.running.json", "{\"slug\":");
  RunningRecord bootless{"j", "pc", "", game.group(), {game_leader}};
  ASSERT_TRUE(write_running_record(dir, bootless).ok());
  const std::string misnamed = "{\"slug\":\"f\",\"platform\":\"pc\",\"boot\":\"" + boot +
                               "\",\"group\":" + std::to_string(game.group()) +
                               ",\"processes\":[{\"pid\":" + std::to_string(game.group()) +
                               ",\"startTicks\":" + std::to_string(game.start()) + "}]}";
  folder.put("run/running-games/0000.running.json", misnamed);

  std::vector<std::string> taken, want;
  for (const RunningRecord& r : take_running_records(dir)) taken.push_back(r.slug);
  for (const Case& c : cases)
    if (c.taken) want.push_back(c.record.slug);
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, want);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
      << "the records of ended games and the stale files are deleted";

  remove_running_record(dir, "a", "pc");
  EXPECT_EQ(take_running_records(dir).size(), 1u);
  ::kill(-helper_group, SIGKILL);
  for (int i = 0; i < 500 && group_lives(helper_group); ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(take_running_records(dir).empty()) << "the helper has ended: its record goes";
}

TEST(RunningRecord, AFolderThatIsNotThereHoldsNone) {
  TestFolder folder;
  EXPECT_TRUE(take_running_records(folder / "absent").empty());
}

}  // namespace
}  // namespace bm::library
