// More demo games and calendar entries, so that every view of the launcher has
// something to show: fresh releases, games of higher tiers, releases due today.
#pragma once

#include <vector>

#include "demo_data.h"

namespace devserver {

// Appended after the core demo games (their display order follows).
void add_showcase_games(std::vector<DemoGame>& games);
void add_showcase_calendar(std::vector<DemoCalendarEntry>& entries);

}  // namespace devserver
