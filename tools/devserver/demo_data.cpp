/*
 * Holds the demo account, games and calendar that the service's answers are made from. Each set is
 * built on first use as a function-local static and is constant afterwards, so threads may read it
 * without a lock and references into it stay valid. Times are stored as distances from now, and
 * the code that answers a request turns them into dates. Calendar entries refer to games by slug.
 */
#include "demo_data.h"

#include <algorithm>

#include "demo_showcase.h"
#include "renpy_demo.h"

namespace devserver {
namespace {

constexpr int64_t kDay = 24 * 60 * 60;

std::vector<DemoGame> build_games() {
  std::vector<DemoGame> games;

  DemoGame keep;
  keep.slug = "lantern-keep";
  keep.title = "Lantern Keep";
  keep.required_tier = 1;
  keep.version = "0.9.3";
  keep.display_version = "0.9.3 Beta";
  keep.distribution = "sync";
  keep.platforms = {"pc", "mac"};
  // Counted back from the time of each request, so the game always appears updated three days ago,
  // however long the server runs.
  keep.updated_days_ago = 3;
  keep.released_days_ago = 420;
  keep.tagline = "Keep the light burning.";
  keep.description =
      "A lighthouse keeper inherits a tower full of letters that were never sent. Every night "
      "the lamp must be lit, and every night someone new climbs the stairs.";
  keep.changelog = "Chapter 9: the storm. New night-time music and 14 new backgrounds.";
  // Newest first, without the current version, which game_json puts in front.
  keep.older_versions = {"0.9.2", "0.9.0", "0.8.5"};
  // These give an average of 13.5 / 3 = 4.5 and the distribution 0, 0, 0, 1, 2, because 4.5 is
  // counted as five stars.
  keep.reviews = {
      {"Wren", 5,
       "The storm chapter is incredible :Storm_Cloud:\nThat twist: ||the keeper wrote the "
       "letters himself|| :Heart_Break:",
       "0.9.3", kPerspectiveAll, 2},
      {"Tobias", 4, "Lovely writing, slow start.", "0.9.2", kPerspectiveMystery, 40},
      {"Ilse", 4.5, "Came for the art, stayed for the keeper.", "0.9.2", kPerspectiveAll, 55},
  };
  keep.colour_a = "#1d2b53";
  keep.colour_b = "#f4b860";
  // Picks the pattern drawn by motif() in covers.cpp, modulo 6. The six games written out here use
  // 0 to 5, one each. colour_a starts the gradient and paints the hills; colour_b ends it and
  // paints the pattern.
  keep.motif = 0;
  games.push_back(keep);

  DemoGame letters;
  letters.slug = "saltmarsh-letters";
  letters.title = "Saltmarsh Letters";
  letters.required_tier = 0;
  letters.version = "1.2.0";
  letters.distribution = "file";
  letters.platforms = {"pc", "mac", "android"};
  // Sent only when the library is asked for "android"; otherwise the field is empty.
  letters.android_package = "com.brindlemoth.saltmarsh";
  letters.completed = true;
  letters.updated_days_ago = 30;
  letters.released_days_ago = 900;
  letters.tagline = "A short story, free for everyone.";
  letters.description = "Two pen pals, one marsh, and a postman who reads everything.";
  letters.changelog = "Final release: typo fixes and a new epilogue.";
  letters.older_versions = {"1.1.0", "1.0.0"};
  letters.reviews = {
      {"Marta", 5, "Short and perfect.", "1.2.0", kPerspectiveAll, 12},
      {"Ken", 3, "Nice, but too short for me.", "1.1.0", kPerspectiveAll, 200},
  };
  letters.colour_a = "#2f5d50";
  letters.colour_b = "#e8d9b5";
  letters.motif = 1;
  games.push_back(letters);

  DemoGame ember;
  ember.slug = "ember-and-ash";
  // Titles are plain text; covers.cpp passes them through html_escape before they enter the SVG.
  ember.title = "Ember & Ash";
  ember.required_tier = 2;
  ember.version = "2.1.0";
  ember.distribution = "archive";
  ember.platforms = {"pc", "mac"};
  ember.is_ntr = true;
  ember.ntr_level = 1;
  ember.updated_days_ago = 9;
  ember.released_days_ago = 610;
  ember.tagline = "Two houses, one fire.";
  ember.description = "A courtly drama of rival smithing families and the secrets in their forges.";
  ember.changelog = "Route B extended; gallery added.";
  ember.older_versions = {"2.0.1", "2.0.0"};
  ember.older_release = true;
  // Version, unlock tier and days until it unlocks. The calendar below lists the same release with
  // the same tier and 5 days, so change both together.
  ember.pending = DemoPending{"2.2.0", 3, 5};
  ember.reviews = {
      {"Ada", 4, "Route B finally pays off. Soundtrack: https://brindlemoth.example/ost :Note_Sing:",
       "2.1.0", kPerspectiveMystery, 6},
  };
  ember.colour_a = "#5a1a1a";
  ember.colour_b = "#ff8c42";
  ember.motif = 2;
  games.push_back(ember);

  DemoGame glass;
  glass.slug = "glasshouse-hearts";
  glass.title = "Glasshouse Hearts";
  // Above the demo account's tier of 2, so the library shows the game as locked and a review of it
  // is answered with 403.
  glass.required_tier = 3;
  glass.version = "0.4.0";
  glass.distribution = "sync";
  glass.platforms = {"pc", "mac"};
  glass.updated_days_ago = 14;
  glass.released_days_ago = 120;
  glass.tagline = "Everything grows under glass.";
  glass.description = "A botanist's apprentice tends a greenhouse where the plants remember.";
  glass.changelog = "Act 2 opening, new sprites for Fern.";
  glass.older_versions = {"0.3.1"};
  glass.colour_a = "#134e4a";
  glass.colour_b = "#a7f3d0";
  glass.motif = 3;
  games.push_back(glass);

  DemoGame orchard;
  orchard.slug = "the-quiet-orchard";
  orchard.title = "The Quiet Orchard";
  orchard.required_tier = 4;
  orchard.version = "0.1.0";
  orchard.distribution = "sync";
  orchard.platforms = {"pc", "mac"};
  orchard.updated_days_ago = 1;
  orchard.released_days_ago = 20;
  orchard.tagline = "Early access.";
  orchard.description = "An orchard that only blooms when nobody is looking.";
  orchard.changelog = "First public build.";
  // No day is set, so the library sends this pending version with a null unlocksAt.
  orchard.pending = DemoPending{"0.2.0", 5, std::nullopt};
  orchard.colour_a = "#3b2f4a";
  orchard.colour_b = "#f9c6d3";
  orchard.motif = 4;
  games.push_back(orchard);

  DemoGame moth;
  moth.slug = "moth-and-meridian";
  moth.title = "Moth & Meridian";
  moth.required_tier = 1;
  moth.version = "1.0.1";
  moth.distribution = "file";
  // A library request for "mac" or "android" leaves this game out.
  moth.platforms = {"pc"};
  moth.older_release = true;
  moth.completed = true;
  moth.updated_days_ago = 700;
  moth.released_days_ago = 1400;
  moth.tagline = "Where it all began.";
  moth.description = "The label's first game: a night-market mystery told in twelve stalls.";
  moth.changelog = "Compatibility fixes.";
  moth.older_versions = {"1.0.0"};
  moth.reviews = {
      {"Pim", 4, "A classic. Still holds up.", "1.0.1", kPerspectiveAll, 300},
  };
  moth.colour_a = "#111827";
  moth.colour_b = "#c4b5fd";
  moth.motif = 5;
  games.push_back(moth);

  games.push_back(renpy_demo_game());
  add_showcase_games(games);
  return games;
}

}  // namespace

const DemoAccount& demo_account() {
  // The tier decides what is unlocked: games requiring 0, 1 or 2 are open, those requiring 3 or
  // more are not.
  static const DemoAccount kAccount{1042, "Demo Member", 2, "patreon"};
  return kAccount;
}

const std::vector<DemoGame>& demo_games() {
  // Initialised once, even when several threads make the first call together. The vector never
  // changes afterwards, so pointers to its games stay good.
  static const std::vector<DemoGame> kGames = build_games();
  return kGames;
}

// Returns the first game with this slug, or null when there is none, so callers must check. The
// pointer leads into demo_games() and must not be freed.
const DemoGame* find_demo_game(const std::string& slug) {
  for (const DemoGame& g : demo_games())
    if (g.slug == slug) return &g;
  return nullptr;
}

std::vector<std::string> demo_slugs() {
  std::vector<std::string> out;
  for (const DemoGame& g : demo_games()) out.push_back(g.slug);
  return out;
}

namespace {

std::vector<DemoCalendarEntry> build_calendar() {
  // Each entry gives slug, version, tier, whether it is a forecast, and seconds from now. A
  // negative distance, as in the first, is a release already out.
  std::vector<DemoCalendarEntry> entries = {
      {"saltmarsh-letters", "1.2.0", 0, false, -2 * kDay},
      {"ember-and-ash", "2.2.0", 3, false, 5 * kDay},
      {"glasshouse-hearts", "0.5.0", 3, true, 12 * kDay},
      {"lantern-keep", "1.0.0", 1, true, 30 * kDay},
      {"the-quiet-orchard", "0.2.0", 5, true, 45 * kDay},
  };
  // Has to come before the sort, so that the added entries are put in order too.
  add_showcase_calendar(entries);
  // The service answers in date order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    // The sort is stable, so entries due at the same second keep the order in which they were
    // added.
    return a.seconds_from_now < b.seconds_from_now;
  });
  return entries;
}

}  // namespace

const std::vector<DemoCalendarEntry>& demo_calendar() {
  static const std::vector<DemoCalendarEntry> kEntries = build_calendar();
  return kEntries;
}

}  // namespace devserver
