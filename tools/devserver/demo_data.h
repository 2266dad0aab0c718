// The games, account, calendar and reviews the local publisher service ships.
// Everything is generated in code; the artwork comes from covers.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

struct DemoAccount {
  int64_t user_id = 0;
  std::string name;
  int64_t tier = 0;
  std::string source;
};

struct DemoPending {
  std::string version;
  int64_t unlock_tier = 0;
  std::optional<int> unlocks_in_days;  // none: no date announced
};

struct DemoReview {
  std::string author;
  double rating = 0;
  std::string text;
  std::string version;
  std::string perspective;
  int days_ago = 0;
};

struct DemoGame {
  std::string slug;
  std::string title;
  int64_t required_tier = 0;
  std::string version;
  std::string display_version;
  std::string distribution;  // "file", "archive" or a file set ("sync")
  std::vector<std::string> platforms;
  std::string android_package;
  bool completed = false;
  bool is_ntr = false;
  int64_t ntr_level = 0;
  bool older_release = false;
  int updated_days_ago = 0;
  int released_days_ago = 0;
  std::string tagline;
  std::string description;
  std::string changelog;
  std::vector<std::string> older_versions;  // newest first, after `version`
  std::optional<DemoPending> pending;
  std::vector<DemoReview> reviews;
  // Artwork colours (CSS hex) and a motif index for covers.h.
  std::string colour_a;
  std::string colour_b;
  int motif = 0;
};

struct DemoCalendarEntry {
  std::string slug;
  std::string version;
  int64_t tier = 0;
  bool is_forecast = false;
  int64_t seconds_from_now = 0;  // negative: already out
};

const DemoAccount& demo_account();
// In display order.
const std::vector<DemoGame>& demo_games();
const DemoGame* find_demo_game(const std::string& slug);
std::vector<std::string> demo_slugs();
const std::vector<DemoCalendarEntry>& demo_calendar();

// The two perspectives members review from.
inline constexpr char kPerspectiveAll[] = "All Perspectives";
inline constexpr char kPerspectiveMystery[] = "Mystery Perspective";

}  // namespace devserver
