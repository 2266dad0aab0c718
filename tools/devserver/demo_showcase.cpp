/*
 * Appends four games and four calendar entries to vectors the caller owns. Each game starts from
 * base(), which fills the shared fields, then gets its own texts, ages and colours before a copy
 * is pushed. Calendar entries point to games by slug alone, so a slug changed in one function must
 * change in the other. Nothing is cleared or checked for duplicates: a second call on the same
 * vector adds the same entries again.
 */
#include "demo_showcase.h"

namespace devserver {
namespace {

constexpr int64_t kHour = 60 * 60;
constexpr int64_t kDay = 24 * kHour;

// Fields not set here keep the defaults of DemoGame: not completed, no older versions, nothing
// pending, both ages 0 days.
DemoGame base(const char* slug, const char* title, int64_t tier, const char* version) {
  DemoGame g;
  g.slug = slug;
  g.title = title;
  g.required_tier = tier;
  g.version = version;
  g.distribution = "file";
  g.platforms = {"pc", "mac"};
  return g;
}

}  // namespace

void add_showcase_games(std::vector<DemoGame>& games) {
  DemoGame ferry = base("starlit-ferry", "Starlit Ferry", 1, "0.5.0");
  ferry.is_ntr = true;
  ferry.ntr_level = 2;
  ferry.updated_days_ago = 1;
  ferry.released_days_ago = 1;
  ferry.tagline = "The last crossing leaves at midnight.";
  ferry.description =
      "A ferry that only runs under the stars, a captain who never sleeps, and passengers who "
      "all claim to be going home.";
  ferry.changelog =
      "- Chapter 5: the lighthouse island\n- New ending for the captain's route\n"
      "* 22 new CGs\n- Faster save and load";
  ferry.older_versions = {"0.4.2", "0.4.0"};
  ferry.reviews = {{"Noor", 5, "The midnight chapter is gorgeous.", "0.5.0", kPerspectiveAll, 1}};
  ferry.colour_a = "#0b1d3a";
  ferry.colour_b = "#7dd3fc";
  ferry.motif = 0;
  games.push_back(ferry);

  DemoGame vow = base("copper-vow", "Copper Vow", 5, "1.0.0");
  vow.is_ntr = true;
  vow.ntr_level = 3;
  vow.updated_days_ago = 3;
  vow.released_days_ago = 3;
  vow.tagline = "Promises rust.";
  vow.description = "A clockmaker's guild, a broken engagement and a city that runs on debts.";
  vow.changelog = "Launch build: the full first act.";
  vow.colour_a = "#3a1f0b";
  vow.colour_b = "#f59e0b";
  vow.motif = 2;
  games.push_back(vow);

  DemoGame pines = base("hollow-pines", "Hollow Pines", 0, "1.0.0");
  // This replaces the list from base() instead of adding to it, so pc and mac are named again.
  pines.platforms = {"pc", "mac", "android"};
  pines.android_package = "com.brindlemoth.hollowpines";
  pines.completed = true;
  pines.updated_days_ago = 6;
  pines.released_days_ago = 6;
  pines.tagline = "A free winter tale.";
  pines.description = "Snowed in at a mountain lodge, five strangers trade the stories they owe.";
  pines.changelog = "";
  pines.reviews = {{"Ola", 4, "Cosy and short.", "1.0.0", kPerspectiveAll, 2},
                   {"Brin", 3.5, "Nice music.", "1.0.0", kPerspectiveAll, 4}};
  pines.colour_a = "#1e293b";
  pines.colour_b = "#e2e8f0";
  pines.motif = 1;
  games.push_back(pines);

  DemoGame velvet = base("velvet-static", "Velvet Static", 9, "0.3.0");
  velvet.is_ntr = true;
  velvet.ntr_level = 1;
  velvet.completed = true;
  velvet.updated_days_ago = 12;
  velvet.released_days_ago = 200;
  velvet.tagline = "Late-night radio for lonely hearts.";
  velvet.description = "A pirate radio host answers calls that should not be possible.";
  velvet.changelog = "Episode 3 and a new call-in mini-game.";
  velvet.older_versions = {"0.2.0"};
  velvet.colour_a = "#2e1065";
  velvet.colour_b = "#f0abfc";
  velvet.motif = 4;
  games.push_back(velvet);
}

void add_showcase_calendar(std::vector<DemoCalendarEntry>& entries) {
  entries.push_back({"starlit-ferry", "0.6.0", 9, false, 5 * kHour});
  entries.push_back({"copper-vow", "1.1.0", 9, false, kDay + 4 * kHour});
  // Same game and version as the first entry, at another tier, so slug and version together do not
  // identify an entry. Tier 9 gets 0.6.0 after 5 hours and tier 1 after 3 * 24 + 2 = 74 hours.
  entries.push_back({"starlit-ferry", "0.6.0", 1, false, 3 * kDay + 2 * kHour});
  entries.push_back({"velvet-static", "0.4.0", 14, true, 8 * kDay});
}

}  // namespace devserver
