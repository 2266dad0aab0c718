#include "library/game_runner.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "library/folder_files.h"
#include "library/install_index.h"
#include "library/test_folder.h"

namespace bm::library {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Stands in for the shared state of one game: one registered start at a
// time, as the stop flag map holds it; collects exits.
class Hooks {
 public:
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
              if (live_ == flag) live_ = nullptr;
            },
            [this](const StopFlag& flag) {
              std::lock_guard lock(mu_);
              if (live_ == flag) live_ = nullptr;
              exited_.push_back(flag);
              cv_.notify_all();
            }};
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
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return exited_.size() >= n; });
    return exited_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<StopFlag> registered_;
  std::vector<StopFlag> exited_;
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
      const fs::path p = folder_.put("games/" + slug + "/" + f, "#!/bin/sh\n" + body + "\n");
      fs::permissions(p, fs::perms(0755));
      entries.push_back({f, 0, "", std::nullopt});
    }
    EXPECT_TRUE(write_state(dir, entries).ok());
    EXPECT_TRUE(upsert_index_p(index(), slug, dir.string(), "1.0", "pc").ok());
    return dir;
  }

  Status launch(const std::string& slug) {
    return launch_game(index(), slug, "pc", hooks_.hooks(),
                       RunnerOptions{.poll_interval = milliseconds(20)});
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

// A process whose polls answer from a script.
class ScriptedChild : public ChildProcess {
 public:
  explicit ScriptedChild(std::vector<Result<bool>> polls) : polls_(std::move(polls)) {}
  Result<bool> try_wait() override {
    ++polled;
    Result<bool> r = polls_.front();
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

TEST(WatchGame, EndsOnExitOrAFailedPollAndKillsWhileStopped) {
  std::atomic<bool> stop{false};
  ScriptedChild runs_then_exits({false, false, true});
  watch_game(runs_then_exits, stop, milliseconds(1));
  EXPECT_EQ(runs_then_exits.polled, 3);
  EXPECT_EQ(runs_then_exits.killed, 0);

  ScriptedChild poll_fails({Err("No child processes")});
  watch_game(poll_fails, stop, milliseconds(1));
  EXPECT_EQ(poll_fails.polled, 1);

  stop = true;
  ScriptedChild stopped({false, true});
  watch_game(stopped, stop, milliseconds(1));
  EXPECT_EQ(stopped.killed, 2);  // every pass while it still runs
}

}  // namespace
}  // namespace bm::library
