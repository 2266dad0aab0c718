/*
 * Pins down which paths of an install count as launchers, how they are ranked and which one is
 * started. The table test feeds path lists through list_launch_targets and compares order and
 * architecture; the others check the single steps, the JSON form, the behaviour under a Turkish
 * locale and the fallback from a stored choice. Only path strings are used, so no files need to
 * exist.
 */
#include "library/launch_targets.h"

#include <gtest/gtest.h>

#include "platform/turkish_locale_for_test.h"

namespace bm::library {
namespace {

using Paths = std::vector<std::string>;

// "exe:arch" for each target, in order.
std::vector<std::string> ranked(const Paths& paths) {
  std::vector<std::string> out;
  for (const LaunchTarget& t : list_launch_targets(paths)) {
    // The label is checked here because the returned text carries only path and architecture.
    EXPECT_EQ(t.label, t.arch == "x86" ? "32-bit" : "64-bit");
    out.push_back(t.exe + ":" + t.arch);
  }
  return out;
}

TEST(LaunchTargets, RankingTable) {
  struct Case {
    Paths paths;
    std::vector<std::string> want;
  };
  // Order in the list matters only among equals: "Game.exe" beats an earlier "x/Game.exe" by
  // depth. For "Game.Exe" the stem keeps its ending, so the base is "game.exe" and "Game-32.exe"
  // is no sibling. "Ärger" and "ärger-32" match only if lower-casing reaches beyond ASCII.
  const Case cases[] = {
      {{"Game.exe", "Game-32.exe", "lib/py3-windows-x86_64/python.exe", "UnityCrashHandler64.exe"},
       {"Game.exe:x64", "Game-32.exe:x86"}},
      {{"Game-32.exe", "Game.exe"}, {"Game.exe:x64", "Game-32.exe:x86"}},
      {{"bin/Game.exe", "Game/Other.exe"}, {"bin/Game.exe:x64"}},
      {{"x/Game.exe", "Game.exe"}, {"Game.exe:x64"}},
      {{"a/b/Deep.exe", "c/Shallow.exe", "c/Shallow-32.exe"},
       {"c/Shallow.exe:x64", "c/Shallow-32.exe:x86"}},
      {{"GAME.EXE", "game-32.exe"}, {"GAME.EXE:x64", "game-32.exe:x86"}},
      {{"Game.Exe", "Game-32.exe"}, {"Game.Exe:x64"}},
      {{"Game-32.exe", "Game.exe", "game.exe", "Game-32-32.exe"},
       {"Game.exe:x64", "game.exe:x64", "Game-32.exe:x86"}},
      {{"PythonTools/Game.exe", "lib/Game.exe", "x/Lib/Game.exe", "mylib/Game.exe"},
       {"mylib/Game.exe:x64"}},
      {{"libs/Game.exe"}, {"libs/Game.exe:x64"}},
      {{"Ärger.exe", "ärger-32.exe"}, {"Ärger.exe:x64", "ärger-32.exe:x86"}},
      {{"Game.app/Contents/MacOS/Game", "readme.txt"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ranked(c.paths), c.want)
        << c.paths.size() << " paths, first " << (c.paths.empty() ? "-" : c.paths[0]);
  }
}

TEST(LaunchTargets, LauncherTestAndArch) {
  EXPECT_TRUE(is_launcher("Game.exe"));
  EXPECT_TRUE(is_launcher("sub/GAME.EXE"));
  // The extension must be at the very end of the path.
  EXPECT_FALSE(is_launcher("Game.exe.bak"));
  EXPECT_FALSE(is_launcher("tools/PYTHONW.exe"));
  EXPECT_FALSE(is_launcher("LIB/Game.exe"));
  EXPECT_EQ(target_for("a/Game-32.EXE"), (LaunchTarget{"a/Game-32.EXE", "x86", "32-bit"}));
  // Unlike the ".EXE" above, this ending is not stripped, so the stem does not end in "-32".
  EXPECT_EQ(target_for("Game-32.Exe"), (LaunchTarget{"Game-32.Exe", "x64", "64-bit"}));
  EXPECT_EQ(launch_targets_to_json({target_for("G.exe")}).dump(),
            R"([{"exe":"G.exe","arch":"x64","label":"64-bit"}])");
}

// Extensions and folder names fold as ASCII, whatever the user's locale.
TEST(LaunchTargets, NamesUnderATurkishLocale) {
  // Turkish rules pair "I" with a dotless "ı", so a locale-aware fold of "LIB" or "PYTHONW.EXE"
  // could miss "lib" or ".exe"-style words that contain an "i".
  TurkishLocale turkish;
  // Stops the test when the locale is not in force, as the checks below would then pass without
  // proving anything.
  ASSERT_TRUE(turkish.active()) << kTurkishLocale << " is missing: ./run setup generates it";
  EXPECT_TRUE(is_launcher("IDLE.EXE"));
  EXPECT_TRUE(is_launcher("sub/INSTALLER.Exe"));
  EXPECT_FALSE(is_launcher("LIB/GAME.EXE"));
  EXPECT_FALSE(is_launcher("tools/PYTHONW.EXE"));
  // LIB/x.exe is filtered out and DIGITAL-32.EXE becomes the primary; its base matches DIGITAL.EXE
  // too, which comes first as the 64-bit build.
  EXPECT_EQ(pick_launch_target({"LIB/x.exe", "DIGITAL-32.EXE", "DIGITAL.EXE"}), "DIGITAL.EXE");
}

TEST(LaunchTargets, PickAndResolve) {
  EXPECT_EQ(pick_launch_target({"Game-32.exe", "Game.exe"}), "Game.exe");
  EXPECT_EQ(pick_launch_target({"data.bin"}), std::nullopt);
  std::vector<LaunchTarget> targets = list_launch_targets({"Game.exe", "Game-32.exe"});
  // A stored choice wins over the first target as long as it is still listed.
  EXPECT_EQ(resolve_launch_exe(targets, "Game-32.exe"), "Game-32.exe");
  // The same file name in another folder is a different path, so the default is used.
  EXPECT_EQ(resolve_launch_exe(targets, "old/Game.exe"), "Game.exe");
  EXPECT_EQ(resolve_launch_exe(targets, std::nullopt), "Game.exe");
  // With no targets the stored path is not handed back.
  EXPECT_EQ(resolve_launch_exe({}, "Game.exe"), std::nullopt);
}

}  // namespace
}  // namespace bm::library
