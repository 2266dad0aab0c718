/*
 * Runs real child processes, written as small shell and Python scripts into a temporary folder,
 * and checks what they inherit, how they are polled, killed and reaped, and how a whole process
 * group is followed. Waiting is done by repeated polls with short sleeps and a fixed limit, so a
 * process that hangs becomes a failed expectation instead of a stuck run. Where a script starts a
 * background process, it writes that one's id to a file the test reads back, since the handle
 * gives only the id of the first process. Signal dispositions and the environment are shared by
 * the whole test process, so the tests that change them also put them back.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "platform/proc_stat.h"

namespace bm {
namespace {

namespace fs = std::filesystem;

class ProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a buffer of its own that it may write to.
    std::string tmpl = (fs::temp_directory_path() / "process_test.XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path script(const std::string& name, const std::string& body, bool executable = true) {
    const fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    // The temporary stream closes the file at the end of this statement; a file still open for
    // writing cannot be executed ("Text file busy").
    std::ofstream(p) << body;
    // Sets the whole mode, so the umask has no say in whether the script can start.
    fs::permissions(p, executable ? fs::perms(0755) : fs::perms(0644));
    return p;
  }

  // A file that does not exist yet reads as an empty string, which the loops waiting for a pid
  // file rely on.
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Polls until the process has exited; false when it still runs after 10 s.
  static bool exits(ChildProcess& child) {
    for (int i = 0; i < 1000; ++i) {
      auto r = child.try_wait();
      EXPECT_TRUE(r.ok());
      // A failed poll ends the wait at once and answers false, like a process that never exits.
      if (!r.ok() || *r) return r.ok();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  fs::path dir_;
};

TEST_F(ProcessTest, StartsInTheWorkingFolderWithACleanSlate) {
  // The first program after exec reports, so nothing between may reset what
  // it inherited (a shell would reset its signal mask).
  const fs::path out = dir_ / "out.txt";
  const fs::path program =
      script("sub/Game.exe",
             "#!/usr/bin/python3\n"
             "import os, signal, sys\n"
             "with open('" +
                 out.string() +
                 "', 'w') as f:\n"
                 "  print(os.getcwd(), file=f)\n"
                 "  print(sys.argv[1:], file=f)\n"
                 "  print(os.environ.get('BM_PROCESS_TEST'), file=f)\n"
                 "  print(77 in map(int, os.listdir('/proc/self/fd')), file=f)\n"
                 "  print(sorted(signal.pthread_sigmask(signal.SIG_BLOCK, [])),"
                 " file=f)\n"
                 "  print(signal.getsignal(signal.SIGUSR2) == signal.SIG_DFL,"
                 " file=f)\n");
  // A descriptor without close-on-exec, a blocked and an ignored signal: none
  // of them may reach the child.
  const int leaked = dup2(open("/dev/null", O_RDONLY), 77);
  // dup2 leaves close-on-exec unset on the new descriptor, so a plain exec would pass 77 on; the
  // script looks for exactly that number.
  ASSERT_EQ(leaked, 77);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &old_action);
  setenv("BM_PROCESS_TEST", "inherited", 1);

  auto child = spawn_process(program, {"one arg", "2"}, program.parent_path());

  // Everything is put back before the first assertion on the child, since a failing ASSERT returns
  // from the test and would leave the changes to later ones.
  sigaction(SIGUSR2, &old_action, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  close(leaked);
  unsetenv("BM_PROCESS_TEST");
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(exits(**child));

  std::istringstream lines(read(out));
  std::string cwd, args, env, leaked_fd, blocked, ignored;
  // The order here must match the order of the script's print calls, one line each.
  for (std::string* line : {&cwd, &args, &env, &leaked_fd, &blocked, &ignored}) {
    std::getline(lines, *line);
  }
  // getcwd gives a path with links resolved, so the expected folder is resolved too, in case the
  // temporary folder is reached through a link.
  EXPECT_EQ(fs::path(cwd), fs::canonical(program.parent_path()));
  EXPECT_EQ(args, "['one arg', '2']");
  EXPECT_EQ(env, "inherited");
  EXPECT_EQ(leaked_fd, "False");
  EXPECT_EQ(blocked, "[]");
  // The script prints whether SIGUSR2 has its default disposition, so "True" means that ignoring
  // it did not reach the child.
  EXPECT_EQ(ignored, "True");
}

TEST_F(ProcessTest, PollsForExitAndKills) {
  auto quick = spawn_process(script("quick.exe", "#!/bin/sh\nexit 3\n"), {}, dir_);
  ASSERT_TRUE(quick.ok()) << quick.error();
  ASSERT_TRUE(exits(**quick));
  // Asking again after the exit was seen gives the same answer: a poll does not use the exit up.
  EXPECT_TRUE(*(*quick)->try_wait());
  // Ended but not yet reaped: its id is still its own, so nothing else can be hit.
  const std::optional<ProcStat> zombie = read_proc_stat((*quick)->pid());
  ASSERT_TRUE(zombie);
  EXPECT_TRUE(zombie->ended());
  // Kept aside because the handle is gone after the reset.
  const int quick_pid = (*quick)->pid();
  quick->reset();
  EXPECT_FALSE(read_proc_stat(quick_pid)) << "the handle reaps its ended process as it goes";

  // exec puts sleep in the shell's place, so the handle's own process is the one that runs for 30
  // s.
  auto slow = spawn_process(script("slow.exe", "#!/bin/sh\nexec sleep 30\n"), {}, dir_);
  ASSERT_TRUE(slow.ok()) << slow.error();
  EXPECT_FALSE(*(*slow)->try_wait());
  EXPECT_TRUE((*slow)->kill().ok());
  // kill only sends the signal; the exit still has to be seen by polling.
  EXPECT_TRUE(exits(**slow));
}

TEST_F(ProcessTest, KillReachesWhatTheProgramStartedWithoutExec) {
  // A shell launcher that runs its game as a child rather than in its place.
  auto shell = spawn_process(script("Game.sh", "#!/bin/sh\nsleep 30 &\necho $! > game.pid\nwait\n"),
                             {}, dir_);
  ASSERT_TRUE(shell.ok()) << shell.error();
  pid_t game = 0;
  // spawn_process may return before the script has written the file, so the id stays 0 until a
  // read finds a number.
  for (int i = 0; i < 1000 && !game; ++i) {
    std::istringstream(read(dir_ / "game.pid")) >> game;
    if (!game) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(game, 0);
  EXPECT_TRUE((*shell)->kill().ok());
  EXPECT_TRUE(exits(**shell));
  // The game is the shell's child, not the test's, so its end can only be read from its process
  // state.
  bool gone = false;
  for (int i = 0; i < 1000 && !gone; ++i) {
    // An orphan that died may wait as a zombie for a reaper that never comes.
    const std::optional<ProcStat> stat = read_proc_stat(game);
    gone = !stat || stat->ended();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the game outlived its launcher";
}

TEST_F(ProcessTest, AGroupLivesWhileAProcessOfItRunsNotCountingEndedOnes) {
  // The started script ends at once and stays unreaped (a zombie), as its
  // program runs on in the group.
  auto launcher = spawn_process(
      script("Game.sh", "#!/bin/sh\nsleep 30 &\necho $! > game.pid\nexit 0\n"), {}, dir_);
  ASSERT_TRUE(launcher.ok()) << launcher.error();
  // The started process leads its own group, so its id is also the group's. The handle is kept to
  // the end of the test, which keeps that number from being reused.
  const int group = (*launcher)->pid();
  ASSERT_TRUE(exits(**launcher));
  pid_t game = 0;
  for (int i = 0; i < 1000 && !game; ++i) {
    std::istringstream(read(dir_ / "game.pid")) >> game;
    if (!game) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(game, 0);
  EXPECT_TRUE(group_lives(group));
  // Zero names no group to follow, and must not be taken for the caller's own as kill(2) would.
  EXPECT_FALSE(group_lives(0));

  EXPECT_TRUE((*launcher)->kill().ok());  // reaches the group after its first process ended
  bool lives = true;
  // The signalled processes end a moment after kill returns, hence the repeated look.
  for (int i = 0; i < 1000 && lives; ++i) {
    lives = group_lives(group);
    if (lives) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(lives) << "its killed processes, zombies or gone, no longer count";
}

TEST_F(ProcessTest, AFoundGroupIsSignalledOnlyWhileItLives) {
  // Leaves two processes in the group: the script itself, turned into sleep by exec, and the
  // helper in the background.
  auto game = spawn_process(
      script("game.exe", "#!/bin/sh\nsleep 30 &\necho $! > helper.pid\nexec sleep 30\n"), {}, dir_);
  ASSERT_TRUE(game.ok()) << game.error();
  const int group = (*game)->pid();
  int helper = 0;
  for (int i = 0; i < 1000 && !helper; ++i) {
    std::istringstream(read(dir_ / "helper.pid")) >> helper;
    if (!helper) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(helper, 0);
  const std::unique_ptr<ChildProcess> found = follow_group(group);
  EXPECT_TRUE(*found->try_wait());  // not the launcher's child: only its group is followed
  ASSERT_TRUE(found->kill().ok());
  // `game` stays the real parent handle, so the exit caused through `found` is seen, and later
  // reaped, here.
  ASSERT_TRUE(exits(**game));
  // A process that is gone and one that waits as a zombie both count as not running.
  const auto runs = [](int pid) {
    const std::optional<ProcStat> stat = read_proc_stat(pid);
    return stat && !stat->ended();
  };
  for (int i = 0; i < 1000 && runs(helper); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(runs(helper)) << "the backgrounded process outlived the kill";
  // `game` still holds its ended process unreaped, so this also shows that such a zombie does not
  // keep the group alive.
  EXPECT_FALSE(group_lives(group)) << "a process of the group outlived the kill";
}

// Ignored, SIGCHLD has the system reap children unasked: their exit can no
// longer be waited for, until the launcher's start puts it back.
TEST_F(ProcessTest, ChildrenCanBeWaitedForOnceSigchldIsRestored) {
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
  const Status refused = children_can_be_waited_for();
  auto reaped = spawn_process(script("quick.exe", "#!/bin/sh\nexit 0\n"), {}, dir_);
  ASSERT_TRUE(reaped.ok()) << reaped.error();
  // Starts as a success holding false so that the loop polls at least once; early polls may still
  // find the child running, and the loop stops at the first error or exit.
  Result<bool> lost = false;
  for (int i = 0; i < 500 && lost.ok() && !*lost; ++i) {
    lost = (*reaped)->try_wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  restore_child_signal();
  const Status restored = children_can_be_waited_for();
  ::sigaction(SIGCHLD, &before, nullptr);
  // The outcomes were only recorded above, so these checks run with SIGCHLD already put back.
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("ignores SIGCHLD"), std::string::npos) << refused.error();
  ASSERT_FALSE(lost.ok()) << "the exit of a child reaped unasked was seen";
  EXPECT_EQ(lost.error(), "No child processes");
  EXPECT_TRUE(restored.ok()) << restored.error();

  // The same start again, but with the disposition restored before the spawn: now the exit is seen
  // as usual.
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, nullptr), 0);
  restore_child_signal();
  auto waited = spawn_process(script("quick.exe", "#!/bin/sh\nexit 0\n"), {}, dir_);
  ASSERT_TRUE(waited.ok()) << waited.error();
  EXPECT_TRUE(exits(**waited));
  ::sigaction(SIGCHLD, &before, nullptr);
}

TEST_F(ProcessTest, FailedStartsCarryTheSystemsText) {
  const fs::path good = script("good.exe", "#!/bin/sh\n");
  // Each start has one obstacle: no execute bit, no header the system knows (a shell would run
  // such a file itself, exec does not), no file, or no working folder. The last uses a program
  // that can start, so its error can come only from the folder.
  const std::pair<Result<std::unique_ptr<ChildProcess>>, std::string> cases[] = {
      {spawn_process(script("plain.exe", "#!/bin/sh\n", false), {}, dir_), "Permission denied"},
      {spawn_process(script("noshebang.exe", "echo hi\n"), {}, dir_), "Exec format error"},
      {spawn_process(dir_ / "absent.exe", {}, dir_), "No such file or directory"},
      {spawn_process(good, {}, dir_ / "absent"), "No such file or directory"},
  };
  for (const auto& [result, text] : cases) {
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error(), text);
  }
}

}  // namespace
}  // namespace bm
