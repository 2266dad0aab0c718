/*
 * Checks the reload-or-message choice at both sides of the 60-second limit. Times are passed in as
 * made-up points, so no test has to wait.
 */
#include "app/page_recovery.h"

#include <gtest/gtest.h>

namespace bm {
namespace {

using Step = PageRecovery::Step;
using std::chrono::seconds;

TEST(PageRecovery, ReloadsOnceThenShowsTheMessageWithinAMinute) {
  const PageRecovery::Clock::time_point t0{seconds(1000)};
  struct Case {
    const char* what;
    std::vector<std::pair<seconds, Step>> ends;  // time after t0, expected step
  };
  const Case cases[] = {
      {"a second end soon after the reload",
       {{seconds(0), Step::kReload}, {seconds(59), Step::kShowMessage}}},
      {"a minute of calm makes the next end a new first one",
       {{seconds(0), Step::kReload},
        {seconds(60), Step::kReload},
        {seconds(61), Step::kShowMessage}}},
      {"the message stays while ends come quickly",
       {{seconds(0), Step::kReload},
        {seconds(1), Step::kShowMessage},
        {seconds(2), Step::kShowMessage}}},
  };
  // A new PageRecovery for each case, so no reload time carries over. In the second case the end
  // at 60 s reloads and becomes the new start, which is why 61 s shows the message.
  for (const Case& c : cases) {
    PageRecovery recovery;
    for (const auto& [at, step] : c.ends) EXPECT_EQ(recovery.ended(t0 + at), step) << c.what;
  }
}

TEST(PageRecovery, TheMembersReloadStartsTheMinuteAgain) {
  const PageRecovery::Clock::time_point t0{seconds(1000)};
  PageRecovery recovery;
  EXPECT_EQ(recovery.ended(t0), Step::kReload);
  EXPECT_EQ(recovery.ended(t0 + seconds(5)), Step::kShowMessage);
  // The button at 300 s moves the start: 330 s is 30 s later and shows the message, 400 s is 100 s
  // later and reloads.
  recovery.reloaded(t0 + seconds(300));
  EXPECT_EQ(recovery.ended(t0 + seconds(330)), Step::kShowMessage);
  EXPECT_EQ(recovery.ended(t0 + seconds(400)), Step::kReload);
}

}  // namespace
}  // namespace bm
