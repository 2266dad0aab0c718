// The window's first size against the work area of its monitor.
#include "app/window_size.h"

#include <gtest/gtest.h>

namespace bm {
namespace {

constexpr Extent kConfigured{1380, 880};
constexpr Extent kMinimum{1080, 720};

TEST(WindowSize, FitsTheWorkAreaFrameIncluded) {
  struct Case {
    const char* screen;
    Extent work_area;
    Extent frame;
    WindowFit want;
  };
  const Case cases[] = {
      {"1920x1080 under a top bar", {1920, 1048}, {0, 37}, {{1380, 880}, {1080, 720}}},
      {"exactly the configured size", {1380, 880}, {}, {{1380, 880}, {1080, 720}}},
      {"1366x768 under a top bar", {1366, 736}, {0, 37}, {{1366, 699}, {1080, 699}}},
      {"1366x768 without panels", {1366, 768}, {}, {{1366, 768}, {1080, 720}}},
      {"2560x1440 at scale 2", {1280, 688}, {0, 37}, {{1280, 651}, {1080, 651}}},
      {"1024x600 netbook", {1024, 600}, {2, 30}, {{1022, 570}, {1022, 570}}},
      {"1440x900 with a side dock", {1370, 870}, {10, 10}, {{1360, 860}, {1080, 720}}},
      {"a frame larger than the area", {100, 100}, {200, 200}, {{1, 1}, {1, 1}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fit_window(kConfigured, kMinimum, c.work_area, c.frame), c.want) << c.screen;
}

TEST(WindowSize, KeepsTheFrameWithinTheWorkArea) {
  const Area work{0, 32, 1366, 736};
  struct Case {
    Extent outer;
    int x, y;
    int want_x, want_y;
  };
  const Case cases[] = {
      {{1000, 600}, 100, 100, 100, 100},  // already within: not moved
      {{1000, 600}, 500, 300, 366, 168},  // past the right and bottom edges
      {{1000, 600}, -40, 0, 0, 32},       // above the top bar, left of the screen
      {{1400, 800}, 10, 50, 0, 32},       // larger than the area: its top left corner
  };
  for (const Case& c : cases) {
    const Area placed = keep_within(work, c.outer, c.x, c.y);
    EXPECT_EQ(placed.x, c.want_x) << c.x << "," << c.y;
    EXPECT_EQ(placed.y, c.want_y) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace bm
