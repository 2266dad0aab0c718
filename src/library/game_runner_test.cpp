/*
 * Launches, watches and resumes games that are real shell scripts, and drives the watch loop alone
 * with a scripted child. The fixture builds an install and its index entry, launches with short
 * intervals and passes in the callbacks of Hooks, which gather what the detached watcher thread
 * reports. Tests therefore wait, up to 10 seconds, for a pid file or a number of exits before they
 * check. Since the callbacks point into the fixture, a test that started a game must see its exit
 * before it ends.
 */
#include "library/game_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "library/folder_files.h"
#include "library/install_index.h"
#include "library/running_record.h"
#include "library/test_folder.h"
#include "platform/proc_stat.h"

namespace bm::library {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Stands in for the shared state of one game: one registered start at a
// time, as the stop flag map holds it; collects exits.
class Hooks {
 public:
  // The callables stand in the field order of GameHooks: register_stop, unregister, exited,
  // unrecorded. They capture this and some run on the watcher thread, so the mutex guards the
  // other members and the object must outlive the watcher.
  GameHooks hooks() {
    return {[this]() -> StopFlag {
              std::lock_guard lock(mu_);
              if (live_) return nullptr;
              registered_.push_back(std::make_shared<std::atomic<bool>>(false));
              live_ = registered_.back();
              return live_;
            },
            [this](const StopFlag& flag) {
              std::lock_guard lock(mu_);
              // Compared first, so a flag from an earlier start cannot clear a later one.
              if (live_ == flag) live_ = nullptr;
            },
            [this](const StopFlag& flag) {
              std::lock_guard lock(mu_);
              // Cleared under the same lock that records the exit, so a test that has seen the
              // exit can launch again at once.
              if (live_ == flag) live_ = nullptr;
              exited_.push_back(flag);
              cv_.notify_all();
            },
            [this](const std::string& message) {
              std::lock_guard lock(mu_);
              unrecorded_.push_back(message);
            }};
  }
  std::vector<std::string> unrecorded() {
    std::lock_guard lock(mu_);
    return unrecorded_;
  }
  bool live() {
    std::lock_guard lock(mu_);
    return live_ != nullptr;
  }
  StopFlag flag(size_t i) {
    std::lock_guard lock(mu_);
    return registered_.at(i);
  }
  size_t registered() {
    std::lock_guard lock(mu_);
    return registered_.size();
  }
  // Waits up to 10 s for `n` exits.
  std::vector<StopFlag> exits(size_t n) {
    // On a timeout fewer than n come back, so callers check the size; with n = 0 it returns at
    // once with the exits so far.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return exited_.size() >= n; });
    return exited_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<StopFlag> registered_;
  std::vector<StopFlag> exited_;
  std::vector<std::string> unrecorded_;
  StopFlag live_;
};

class GameRunnerTest : public testing::Test {
 protected:
  fs::path index() const { return folder_ / "data/installed.json"; }

  // An installed game whose state file lists `files`; each ".exe" is a shell
  // script with `body`.
  fs::path install(const std::string& slug, const std::vector<std::string>& files,
                   const std::string& body = "exit 0") {
    const fs::path dir = folder_ / "games" / slug;
    std::vector<FileEntry> entries;
    for (const std::string& f : files) {
      // Every file gets the script and mode 0755, whatever its ending. A name such as ../Other.exe
      // lands outside dir but still goes into the state file as given.
      const fs::path p = folder_.put("games/" + slug + "/" + f, "#!/bin/sh\n" + body + "\n");
      fs::permissions(p, fs::perms(0755));
      entries.push_back({f, 0, "", std::nullopt});
    }
    EXPECT_TRUE(write_state(dir, entries).ok());
    EXPECT_TRUE(upsert_index_p(index(), slug, dir.string(), "1.0", "pc").ok());
    return dir;
  }

  RunnerOptions options() const {
    // These replace the defaults of 400 and 1000 ms to keep the tests short; the spawner stays
    // spawn_process, so real processes start.
    return {.timing = {.poll_interval = milliseconds(20), .group_interval = milliseconds(50)},
            .records = folder_ / "run"};
  }
  Status launch(const std::string& slug) {
    return launch_game(index(), slug, "pc", hooks_.hooks(), options());
  }
  // The number the game wrote into `file` (up to 10 s), or 0.
  int number_in(const std::string& file) {
    int n = 0;
    for (int i = 0; i < 500 && !n; ++i) {
      // An empty file leaves n at 0 and the loop tries again; 500 rounds of 20 ms make the 10 s.
      std::istringstream(folder_.read(file)) >> n;
      if (!n) std::this_thread::sleep_for(milliseconds(20));
    }
    return n;
  }
  size_t records() const {
    std::error_code ec;
    // A folder that does not exist sets ec and gives an end iterator, so it counts as 0 records.
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder_ / "run", ec), {}));
  }
  // The ids of the processes the game's record names, once it names `pid`
  // (up to 10 s).
  std::vector<int> named_once(int pid) {
    // After the first write the record changes only at a group look once the script has exited, so
    // pid may be missing from early reads. On a timeout the last ids read come back.
    std::vector<int> named;
    for (int i = 0; i < 500; ++i) {
      named.clear();
      for (const RunningRecord& r : take_running_records(folder_ / "run"))
        for (const ProcessMark& p : r.processes) named.push_back(p.pid);
      if (std::find(named.begin(), named.end(), pid) != named.end()) break;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return named;
  }

  TestFolder folder_;
  Hooks hooks_;
};

TEST_F(GameRunnerTest, StartsTheTargetInItsFolderAndReportsItsExit) {
  const fs::path dir = install("g", {"README.txt", "bin/Game.exe"}, "pwd > ../ran-in.txt");
  ASSERT_TRUE(launch("g").ok());
  ASSERT_EQ(hooks_.registered(), 1u);
  const std::vector<StopFlag> exits = hooks_.exits(1);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0], hooks_.flag(0));  // the flag of this start, for remove_if_same
  EXPECT_EQ(folder_.read("games/g/ran-in.txt"), fs::canonical(dir / "bin").string() + "\n");
}

TEST_F(GameRunnerTest, ARunningGameIsNotStartedAgainAndItsStopFlagKillsIt) {
  install("g", {"Game.exe"}, "echo started >> ../starts.txt; exec sleep 30");
  ASSERT_TRUE(launch("g").ok());
  const Status again = launch("g");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "game is already running");
  ASSERT_EQ(hooks_.registered(), 1u);
  // The script must have written its line before the kill, or starts.txt could be empty when it is
  // compared below.
  for (int i = 0; i < 500 && folder_.read("games/starts.txt").empty(); ++i)
    std::this_thread::sleep_for(milliseconds(20));
  hooks_.flag(0)->store(true);
  std::vector<StopFlag> exits = hooks_.exits(1);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0], hooks_.flag(0));
  EXPECT_EQ(folder_.read("games/starts.txt"), "started\n");  // the refused start ran nothing

  ASSERT_TRUE(launch("g").ok());  // once it has ended, it starts again
  hooks_.flag(1)->store(true);
  EXPECT_EQ(hooks_.exits(2).size(), 2u);
}

TEST_F(GameRunnerTest, RefusedStartsRegisterNothing) {
  install("mac", {"Game.app/Contents/MacOS/Game"});
  install("gone", {"Game.exe"});
  fs::remove(folder_ / "games/gone/Game.exe");
  install("escape", {"../Other.exe"});
  const std::pair<const char*, const char*> cases[] = {
      {"absent", "game is not installed"},
      {"mac", "no launcher exe found"},
      {"gone", "No such file or directory"},
      {"escape", "launcher exe lies outside the game folder"},
  };
  // absent and mac fail before a flag is registered; gone and escape fail in spawn_game, after it,
  // and must be unregistered again. Checking live() covers both kinds.
  for (const auto& [slug, text] : cases) {
    Status s = launch(slug);
    ASSERT_FALSE(s.ok()) << slug;
    EXPECT_EQ(s.error(), text);
    EXPECT_FALSE(hooks_.live()) << slug;  // a failed start leaves nothing registered
  }
}

TEST_F(GameRunnerTest, StoredChoiceThatIsNoLongerATargetFallsBackToTheFirst) {
  install("g", {"Game.exe", "Game-32.exe"}, "echo \"$0\" > ran.txt");
  ASSERT_TRUE(set_launch_exe_p(index(), "g", "pc", "old/Game.exe").ok());
  ASSERT_TRUE(launch("g").ok());
  hooks_.exits(1);
  EXPECT_EQ(fs::path(folder_.read("games/g/ran.txt")).filename(), "Game.exe\n");
}

// The start scripts PC builds carry: each leaves the game's program running
// under the pid it writes to game.pid, in the group the script started in.
struct Shape {
  const char* name;
  const char* body;
};
// $$ keeps its value across exec, so the first program is the child itself. In the other two the
// child exits while a sleep lives on in its group; in the third that sleep was started by an inner
// shell that also ends.
constexpr Shape kShapes[] = {
    {"execs its program", "echo $$ > ../game.pid; exec sleep 30"},
    {"backgrounds its program and exits", "sleep 30 &\necho $! > ../game.pid\nexit 0"},
    {"its program leaves a helper", "sh -c 'sleep 30 & echo $! > ../game.pid'\nexit 3"},
};

TEST_F(GameRunnerTest, AGameRunsUntilTheLastProcessOfItsGroupEnds) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    fs::remove(folder_ / "games/game.pid");
    install("g", {"Game.exe"}, shape.body);
    // Exits add up over the shapes, so each round counts from here.
    const size_t before = hooks_.exits(0).size();
    ASSERT_TRUE(launch("g").ok());
    const int game = number_in("games/game.pid");
    ASSERT_GT(game, 0);
    // Many passes and group looks later it still runs, and its record is there.
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_TRUE(hooks_.live());
    EXPECT_EQ(hooks_.exits(0).size(), before);
    EXPECT_EQ(records(), 1u);
    // In the second and third shape the record began with the script's pid; a group look erases it
    // once the script has ended and finds the sleep instead.
    const std::vector<int> named = named_once(game);
    EXPECT_EQ(named.size(), 1u) << "the ended processes are dropped from the record";
    EXPECT_EQ(named.back(), game) << "the record names the game's program";
    EXPECT_FALSE(launch("g").ok());

    ::kill(game, SIGTERM);  // the game ends by itself
    EXPECT_EQ(hooks_.exits(before + 1).size(), before + 1);
    EXPECT_FALSE(hooks_.live());
    // The watcher removes the record before it calls exited, so it is already gone when the exit
    // is seen.
    EXPECT_EQ(records(), 0u) << "the record goes with the game";
  }
}

TEST_F(GameRunnerTest, StopEndsEveryProcessOfTheGroup) {
  install("g", {"Game.exe"}, "sleep 30 &\necho $! > ../game.pid\nexec sleep 30");
  ASSERT_TRUE(launch("g").ok());
  const int game = number_in("games/game.pid");
  ASSERT_GT(game, 0);
  const int group = read_proc_stat(game)->group;
  hooks_.flag(0)->store(true);
  ASSERT_EQ(hooks_.exits(1).size(), 1u);
  EXPECT_FALSE(group_lives(group));
  // Killed but not yet reaped by its new parent, the program can still have a stat; ended() allows
  // for that.
  const std::optional<ProcStat> left = read_proc_stat(game);
  EXPECT_TRUE(!left || left->ended()) << "the backgrounded program outlived its stop";
}

TEST_F(GameRunnerTest, AGameStartedBeforeARestartIsFoundAgainAndCanBeStopped) {
  // What a former run of the launcher left: a game whose script has ended
  // and whose program runs on, and the record of a game that has ended.
  const fs::path script =
      folder_.put("old/Game.sh", "#!/bin/sh\nsleep 30 &\necho $! > game.pid\nexit 0\n");
  fs::permissions(script, fs::perms(0755));
  auto old = spawn_process(script, {}, script.parent_path());
  ASSERT_TRUE(old.ok()) << old.error();
  const int group = (*old)->pid();
  // Read before the child is reaped; afterwards its stat is gone.
  const unsigned long long start = read_proc_stat(group)->start_ticks;
  const int program = number_in("old/game.pid");
  ASSERT_GT(program, 0);
  while (!*(*old)->try_wait()) std::this_thread::sleep_for(milliseconds(10));
  old->reset();  // reaped: only the program is left of the group
  ASSERT_TRUE(group_lives(group));
  const std::string boot = current_boot();
  // The first mark belongs to the reaped script and the second to the running program, so one live
  // mark must be enough to keep the record.
  ASSERT_TRUE(
      write_running_record(options().records,
                           {"g",
                            "pc",
                            boot,
                            group,
                            {{group, start}, {program, read_proc_stat(program)->start_ticks}}})
          .ok());
  // 1 << 30 lies above the highest pid Linux hands out, so no process can be in this group.
  ASSERT_TRUE(
      write_running_record(options().records, {"gone", "pc", boot, 1 << 30, {{1 << 30, 5}}}).ok());

  std::vector<std::string> asked;
  resume_games(
      [&](const std::string& slug, const std::string& platform) {
        asked.push_back(slug + "|" + platform);
        return hooks_.hooks();
      },
      options());
  EXPECT_EQ(asked, std::vector<std::string>{"g|pc"});
  ASSERT_EQ(hooks_.registered(), 1u);
  EXPECT_EQ(records(), 1u) << "the ended game's record is dropped";
  // Long enough for several group looks 50 ms apart, each of which must find the program.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(hooks_.live());

  hooks_.flag(0)->store(true);
  ASSERT_EQ(hooks_.exits(1).size(), 1u);
  EXPECT_FALSE(group_lives(group));
  EXPECT_EQ(records(), 0u);
}

// A process whose polls answer from a script.
class ScriptedChild : public ChildProcess {
 public:
  explicit ScriptedChild(std::vector<Result<bool>> polls) : polls_(std::move(polls)) {}
  Result<bool> try_wait() override {
    ++polled;
    Result<bool> r = polls_.front();
    // The last answer is kept and repeated, so a script of just true means exited at every poll.
    // The list must not be empty.
    if (polls_.size() > 1) polls_.erase(polls_.begin());
    return r;
  }
  Status kill() override {
    ++killed;
    return Err("kill failed");  // ignored by the watcher
  }
  int pid() const override { return 0; }
  int polled = 0, killed = 0;

 private:
  std::vector<Result<bool>> polls_;
};

constexpr WatchTiming kQuick{milliseconds(1), milliseconds(1)};

TEST(WatchGame, EndsOnExitOrAFailedPollAndKillsWhileStopped) {
  std::atomic<bool> stop{false};
  const auto ended = [] { return false; };
  // The first group look is due at once, so the third poll sees the exit, asks ended and returns.
  ScriptedChild runs_then_exits({false, false, true});
  watch_game(runs_then_exits, stop, kQuick, ended);
  EXPECT_EQ(runs_then_exits.polled, 3);
  EXPECT_EQ(runs_then_exits.killed, 0);

  ScriptedChild poll_fails({Err("No child processes")});
  watch_game(poll_fails, stop, kQuick, ended);
  EXPECT_EQ(poll_fails.polled, 1);

  stop = true;
  // Each pass kills before it polls: one kill goes with the false answer and one with the true
  // answer, which makes 2.
  ScriptedChild stopped({false, true});
  watch_game(stopped, stop, kQuick, ended);
  EXPECT_EQ(stopped.killed, 2);  // every pass while it still runs

  // Exited, it is watched while its group runs.
  stop = false;
  // Looks 1 and 2 answer true and keep the loop going; look 3 answers false and ends it.
  int looks = 0;
  ScriptedChild script_ended({true});
  watch_game(script_ended, stop, kQuick, [&] { return ++looks < 3; });
  EXPECT_EQ(looks, 3);
}

TEST_F(GameRunnerTest, ARecordThatCannotBeWrittenIsSaidAndTheGameStillRuns) {
  install("g", {"Game.exe"}, "echo $$ > ../game.pid; exec sleep 30");
  // A plain file at this path makes the record's write fail even for root, which a folder without
  // write permission would not.
  folder_.put("run", "a file where the records folder goes");
  ASSERT_TRUE(launch("g").ok());
  ASSERT_GT(number_in("games/game.pid"), 0) << "the game started";
  for (int i = 0; i < 500 && hooks_.unrecorded().empty(); ++i)
    std::this_thread::sleep_for(milliseconds(20));
  const std::vector<std::string> said = hooks_.unrecorded();
  // exec keeps the pid, so the process recorded at the start stays alive and the record is not
  // written again.
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("a launcher started again will not find it running"), std::string::npos)
      << said[0];
  EXPECT_NE(said[0].find((folder_ / "run").string()), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("Not a directory"), std::string::npos) << said[0];
  EXPECT_TRUE(hooks_.live());
  hooks_.flag(0)->store(true);
  EXPECT_EQ(hooks_.exits(1).size(), 1u);
}

TEST_F(GameRunnerTest, AStartIsRefusedWhileChildrenCannotBeWaitedFor) {
  install("g", {"Game.exe"}, "echo started > ../started.txt; exec sleep 30");
  struct sigaction ignore {
  }, before{};
  // While SIGCHLD is ignored the kernel reaps children itself, and their exit status cannot be
  // collected. The setting holds for the whole process, so it is put back before the result is
  // checked, where a failed assertion would leave the test.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
  const Status refused = launch("g");
  ::sigaction(SIGCHLD, &before, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("ignores SIGCHLD"), std::string::npos) << refused.error();
  EXPECT_FALSE(hooks_.live());
  // Gives a wrongly started script time to write its file before its absence is checked.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(fs::exists(folder_ / "games/started.txt")) << "the refused start ran the game";
  EXPECT_EQ(records(), 0u);
}

}  // namespace
}  // namespace bm::library
