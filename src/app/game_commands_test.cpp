/*
 * Runs the launch, resume and stop commands against real child processes, with a shell script
 * standing in for the game. Each Launcher has its own state and data folder, while the fixture
 * gives all of them one temporary runtime folder, where the records of running games meet. Starts
 * and ends happen in the background, so the helpers poll for the pid file, the records and the
 * events. A test must stop its games before its launchers go out of scope.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "app/commands.h"
#include "app/test_shell.h"
#include "library/folder_files.h"
#include "library/install_index.h"
#include "platform/proc_stat.h"

namespace bm {
namespace {

namespace sfs = std::filesystem;
using std::chrono::milliseconds;

// One launcher: its shared state and its own home and data folder. The
// watchers it starts hold its state and shell, so it is dropped only once
// its games have ended.
struct Launcher {
  // Declared before place, which is built from the shell; members are initialised in this order.
  AppState state;
  TestShell shell;
  TestHome place{shell};
  Deployment deployment;

  Launcher() { deployment.app_id = "com.example.games"; }

  // An installed game "g" whose program writes its id into game.pid and runs on.
  void install() {
    const sfs::path dir = place.root / "games/g";
    sfs::create_directories(dir);
    const sfs::path exe = dir / "Game.exe";
    // The shell writes its own id, and exec then keeps that id for sleep, so game.pid names the
    // process that goes on running.
    std::ofstream(exe) << "#!/bin/sh\necho $$ > game.pid\nexec sleep 30\n";
    sfs::permissions(exe, sfs::perms(0755));
    ASSERT_TRUE(library::write_state(dir, {{"Game.exe", 0, "", std::nullopt}}).ok());
    ASSERT_TRUE(
        library::upsert_index_p(library::index_path(place.data), "g", dir.string(), "1.0", "pc")
            .ok());
  }
  commands::Answer call(commands::Answer (*command)(CommandContext&, const Args&)) {
    Args args;
    args.put("slug", std::string("g"));
    args.put("platform", std::string("pc"));
    // A local context that dies with the call, as the hooks must not rely on it.
    CommandContext ctx{state, shell, deployment};
    return command(ctx, args);
  }
  void resume() {
    CommandContext ctx{state, shell, deployment};
    commands::resume_running_games(ctx);
  }
  std::string running() { return call(commands::running_games)->dump(); }
  // The id its game wrote (up to 10 s), or 0.
  int game() const {
    for (int i = 0; i < 500; ++i) {
      int pid = 0;
      std::ifstream(place.root / "games/g/game.pid") >> pid;
      // A missing or still empty file leaves pid at 0, and the loop tries again.
      if (pid) return pid;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return 0;
  }
  // The events named `name` so far, waiting up to 10 s for the first.
  std::vector<std::string> events(const std::string& name) {
    std::vector<std::string> out;
    for (int i = 0; i < 500 && out.empty(); ++i) {
      // The shell keeps an event as its name, a blank and the payload. Matching the blank too
      // keeps a name from matching a longer one that begins with it.
      for (const std::string& e : shell.events())
        if (e.starts_with(name + " ")) out.push_back(e.substr(name.size() + 1));
      if (out.empty()) std::this_thread::sleep_for(milliseconds(20));
    }
    return out;
  }
};

class GameCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (sfs::temp_directory_path() / "runtime.XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer, hence the writable copy.
    runtime_ = mkdtemp(tmpl.data());
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    // Kept apart from an empty value, so that TearDown can tell an unset variable from one set to
    // nothing.
    if (before) runtime_before_ = before;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    if (runtime_before_)
      setenv("XDG_RUNTIME_DIR", runtime_before_->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    sfs::remove_all(runtime_);
  }
  // How many records lie in the shared runtime folder.
  size_t records() const {
    size_t n = 0;
    // With an error code, a folder that vanishes during the walk ends the count instead of
    // throwing.
    std::error_code ec;
    for (auto it = sfs::recursive_directory_iterator(runtime_, ec);
         it != sfs::recursive_directory_iterator(); it.increment(ec))
      n += it->path().string().ends_with(".running.json");
    return n;
  }
  // Stops the game of `launcher` and waits for it to be announced ended.
  static void stop(Launcher& launcher) {
    ASSERT_TRUE(launcher.call(commands::stop_game).ok());
    // Expects exactly one exit so far, so a launcher can pass through here only once.
    EXPECT_EQ(launcher.events("game-exited").size(), 1u);
  }

  sfs::path runtime_;
  std::optional<std::string> runtime_before_;
};

TEST_F(GameCommandsTest, LaunchersWithDifferentDataAndOneRuntimeFolderSeeOnlyTheirOwnGame) {
  Launcher a, b;
  ASSERT_NO_FATAL_FAILURE(a.install());
  ASSERT_NO_FATAL_FAILURE(b.install());
  ASSERT_TRUE(a.call(commands::launch_game).ok());
  ASSERT_GT(a.game(), 0);
  // The pid file may appear before the record does, so the record is waited for separately.
  for (int i = 0; i < 500 && records() == 0; ++i) std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(records(), 1u);

  // Each started again: A finds its game, B none.
  auto a_again = std::make_unique<Launcher>();
  // Sharing the data folder is what makes this the same launcher started again: the records are
  // kept apart by data folder, not by slug and platform.
  a_again->shell.dir = a.shell.dir;
  a_again->resume();
  EXPECT_EQ(a_again->running(), "[\"g|pc\"]");
  // B has the same game under the same key "g|pc" and sees the same runtime folder, yet must not
  // take up A's record.
  b.resume();
  EXPECT_EQ(b.running(), "[]");
  ASSERT_TRUE(b.call(commands::launch_game).ok()) << "B refused its own game";
  const int b_game = b.game();
  ASSERT_GT(b_game, 0);
  EXPECT_NE(b_game, a.game());

  // B's Stop ends B's game alone.
  ASSERT_NO_FATAL_FAILURE(stop(b));
  // Read from the process itself, as the registry could still list a game that has died.
  const std::optional<ProcStat> a_game = read_proc_stat(a.game());
  EXPECT_TRUE(a_game && !a_game->ended()) << "B's stop ended A's game";
  EXPECT_EQ(a_again->running(), "[\"g|pc\"]");
  // The resumed launcher can stop a game it did not start.
  ASSERT_NO_FATAL_FAILURE(stop(*a_again));
  // The first launcher still watches the same process, so it announces the end too, once.
  EXPECT_EQ(a.events("game-exited").size(), 1u);
}

TEST_F(GameCommandsTest, AnUnwritableRecordsFolderIsSaidOnStandardErrorAndToThePage) {
  Launcher a;
  ASSERT_NO_FATAL_FAILURE(a.install());
  const sfs::path records = runtime_ / a.deployment.app_id / "running-games";
  sfs::create_directories(records.parent_path());
  // A plain file in the folder's place makes creating the records fail with "Not a directory",
  // whatever rights the user running the test has.
  std::ofstream(records) << "a file where the records folder goes";

  testing::internal::CaptureStderr();
  const commands::Answer started = a.call(commands::launch_game);
  // Waits for the event before the capture ends. The hook prints to standard error first and emits
  // afterwards, so by then the text is complete.
  const std::vector<std::string> said = a.events("game-unrecorded");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started.ok()) << started.error();
  // The launch still succeeds: a missing record costs only the later resume.
  EXPECT_EQ(started->dump(), "null");
  ASSERT_GT(a.game(), 0) << "the game did not start";
  ASSERT_EQ(said.size(), 1u);
  const std::string message =
      "The game runs, but a launcher started again will not find it running: ";
  EXPECT_TRUE(said[0].starts_with(R"({"platform":"pc","slug":"g","message":")" + message))
      << said[0];
  // Both outlets must name the path and the system's reason.
  for (const std::string& text : {said[0], err}) {
    EXPECT_NE(text.find(records.string()), std::string::npos) << text;
    EXPECT_NE(text.find("Not a directory"), std::string::npos) << text;
  }
  EXPECT_NE(err.find("g (pc): " + message), std::string::npos) << err;
  // The stop flag is registered without a record, so the game can still be listed and stopped.
  EXPECT_EQ(a.running(), "[\"g|pc\"]");
  ASSERT_NO_FATAL_FAILURE(stop(a));
}

}  // namespace
}  // namespace bm
