/*
 * Checks how a tally reaches its verdict, from real child processes and from plain counts. The
 * first test runs shells that crash, get killed or exit, and feeds their results to ended(); the
 * second sets the counters directly, with no child at all.
 */
#include "tally.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "child_process.h"

namespace soak {
namespace {

ChildRun shell(const std::string& script) { return run_program({"/bin/sh", "-c", script}); }

TEST(Tally, AChildThatDiesOfAnotherSignalThanItsOwnKillIsAFault) {
  // `$$` is the shell's own process id, so the signal ends the very child whose result is checked.
  const ChildRun crashed = shell("kill -SEGV $$");
  ASSERT_EQ(crashed.signal, SIGSEGV);
  EXPECT_FALSE(crashed.killed);
  const ChildRun killed = shell("kill -KILL $$");
  ASSERT_TRUE(killed.killed);
  const ChildRun exited = shell("echo ok null; exit 3");
  ASSERT_EQ(exited.signal, 0);
  ASSERT_EQ(exited.status, 3);
  EXPECT_EQ(exited.output, "ok null\n");

  Tally t;
  // With the counts already satisfied, only an entry in `faults` can change the verdict below.
  t.asked = t.kills = 1;
  EXPECT_FALSE(t.ended(killed, true, "the run aimed at write point 3 of 9"));
  EXPECT_FALSE(t.ended(exited, false, "the run after kill 1"));
  EXPECT_TRUE(t.passes());
  EXPECT_TRUE(t.ended(crashed, true, "the run aimed at write point 3 of 9"));
  EXPECT_FALSE(t.passes());
  // A child that was not to kill itself did not die of its own kill.
  EXPECT_TRUE(t.ended(killed, false, "the run after kill 1"));
  EXPECT_EQ(t.faults, (std::vector<std::string>{
                          "the run aimed at write point 3 of 9 died of signal 11 (Segmentation "
                          "fault)",
                          "the run after kill 1 died of signal 9 (Killed)"}));
}

// Each failing row breaks one condition: "one kill short" has 4 of 4 resumes complete, so only 4
// kills against 5 asked can fail it.
TEST(Tally, EveryKillAskedForMustBeMadeAndEveryResumeComplete) {
  struct Case {
    const char* name;
    int asked, kills, torn, mismatch, resumes, resumed;
    bool passes;
  } cases[] = {
      {"all made and resumed", 5, 5, 0, 0, 5, 5, true},
      {"one kill short", 5, 4, 0, 0, 4, 4, false},
      {"no write point counted", 5, 0, 0, 0, 0, 0, false},
      {"a resume failed", 5, 5, 0, 0, 5, 4, false},
      {"a torn file", 5, 5, 1, 0, 5, 5, false},
      {"a marker that does not describe its folder", 5, 5, 0, 1, 5, 5, false},
  };
  for (const Case& c : cases) {
    Tally t;
    t.asked = c.asked;
    t.kills = c.kills;
    t.torn = c.torn;
    t.mismatch = c.mismatch;
    t.resumes = c.resumes;
    t.resumed = c.resumed;
    EXPECT_EQ(t.passes(), c.passes) << c.name;
  }
}

}  // namespace
}  // namespace soak
