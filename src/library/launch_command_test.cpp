/*
 * Starts small shell scripts as if they were games and judges the launch rules by what is left on
 * disk. The report script writes its own name and working folder to ran.txt, so reading that file
 * shows both which file was started and from where. Permission bits are compared as well, since
 * starting a target may add an execute bit and a refused start must add none. The three tests
 * cover ordinary layouts, links that lead out of the install, and a link that stays inside it.
 */
#include "library/launch_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "library/game_runner.h"
#include "library/test_folder.h"

namespace bm::library {
namespace {

namespace fs = std::filesystem;

// Tells which file ran and where: "<name of $0> <working folder>".
constexpr char kReport[] = "#!/bin/sh\nprintf '%s %s\\n' \"${0##*/}\" \"$PWD\" > ran.txt\n";
// What a PC build's ".exe" is to Linux: not a program it can start.
constexpr char kWindowsProgram[] = "MZ\x90";

// A file to create in the install before the start.
struct File {
  std::string path;
  std::string content;
  // Applied after the content is written, so the bits a case starts from are exactly these and not
  // whatever creating the file gave.
  fs::perms mode;
};

// With a ".sh" of the same stem beside it the target is left alone, otherwise the target runs
// itself. In the cases where the shell launcher must win, the ".exe" holds bytes that Linux cannot
// start, so choosing the wrong file cannot produce the expected report.
TEST(LaunchCommand, MapsATargetToWhatStartsIt) {
  const fs::perms plain = fs::perms(0644), executable = fs::perms(0755);
  struct Case {
    const char* name;
    std::vector<File> files;
    std::string target;
    std::string ran;  // file name of what ran
  };
  // The launchers are 0644 here, which works because /bin/sh reads them as an argument and they
  // need no execute bit. "Other.sh" has the stem "Other", not "Game", so it must not be picked for
  // Game.exe.
  const Case cases[] = {
      {"shell launcher beside",
       {{"Game.exe", kWindowsProgram, plain}, {"Game.sh", kReport, plain}},
       "Game.exe",
       "Game.sh"},
      {"shell launcher of upper-case target",
       {{"GAME.EXE", kWindowsProgram, plain}, {"GAME.sh", kReport, plain}},
       "GAME.EXE",
       "GAME.sh"},
      {"no shell launcher", {{"Game.exe", kReport, executable}}, "Game.exe", "Game.exe"},
      {"shell launcher of another stem",
       {{"Game.exe", kReport, executable}, {"Other.sh", kReport, plain}},
       "Game.exe",
       "Game.exe"},
      {"no execute bit", {{"Game.exe", kReport, plain}}, "Game.exe", "Game.exe"},
      {"folder with spaces",
       {{"My Game/bin dir/Game.exe", kWindowsProgram, plain},
        {"My Game/bin dir/Game.sh", kReport, plain}},
       "My Game/bin dir/Game.exe",
       "Game.sh"},
      {"folder with spaces, no shell launcher",
       {{"My Game/bin dir/Game.exe", kReport, plain}},
       "My Game/bin dir/Game.exe",
       "Game.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder install;
    for (const File& f : c.files) fs::permissions(install.put(f.path, f.content), f.mode);
    const fs::path folder = fs::path(install / c.target).parent_path();

    auto child = spawn_game(spawn_process, install.root(), c.target);
    ASSERT_TRUE(child.ok()) << child.error();
    // The child runs on its own, so its end is polled before the report is read. 1000 tries of 10
    // ms bound the wait to about ten seconds; a hung child then fails the checks below instead of
    // blocking the run.
    for (int i = 0; i < 1000 && !*(*child)->try_wait(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The script writes to a relative path, so the report is here only if it started in the
    // target's folder. When it is missing, `ran` stays empty and the comparison fails.
    std::ifstream in(folder / "ran.txt");
    std::string ran, rest;
    in >> ran;
    // The folder is taken as the rest of the line and not as a word, because it may hold spaces,
    // as in "My Game/bin dir".
    std::getline(in >> std::ws, rest);
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(fs::path(rest), fs::canonical(folder));
    // Only a target that starts itself is made executable.
    const bool exec_bit =
        (fs::status(install / c.target).permissions() & fs::perms::owner_exec) != fs::perms::none;
    EXPECT_EQ(exec_bit, c.ran == fs::path(c.target).filename().string());
  }
}

// A refused start must return the error naming the file that leads outside, and must leave the
// permissions of the outside files as they were.
TEST(LaunchCommand, LinksOutOfTheFolderStartAndChangeNothing) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // in the install → outside
    std::string target;
    std::string error;  // empty: starts
  };
  // In the folder case "bin" links to the outside folder itself, so bin/run.exe and bin/run.sh
  // both exist out there; the target is checked before its shell launcher, hence the error names
  // run.exe. "gone.sh" is never created, which shows that a dangling link is refused too and not
  // taken for an absent launcher.
  const Case cases[] = {
      {"shell launcher",
       {{"Game.sh", "run.sh"}},
       "Game.exe",
       "Game.sh leads outside the game folder"},
      {"target", {{"Game.exe", "run.sh"}}, "Game.exe", "Game.exe leads outside the game folder"},
      {"folder of the target",
       {{"bin", "."}},
       "bin/run.exe",
       "run.exe leads outside the game folder"},
      {"shell launcher to nowhere outside",
       {{"Game.sh", "gone.sh"}},
       "Game.exe",
       "Game.sh leads outside the game folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder install, outside;
    // Skipped when the case links Game.exe itself, since a symlink cannot be created over an
    // existing file.
    if (c.links.front().first != "Game.exe")
      fs::permissions(install.put("Game.exe", kWindowsProgram), fs::perms(0644));
    // Without an execute bit at first, so that one added through a link would show in the check at
    // the end.
    for (const char* name : {"run.sh", "run.exe"})
      fs::permissions(outside.put(name, kReport), fs::perms(0644));
    for (const auto& [link, to] : c.links) fs::create_symlink(outside / to, install / link);

    auto child = spawn_game(spawn_process, install.root(), c.target);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), c.error);
    for (const char* name : {"run.sh", "run.exe"})
      EXPECT_EQ(fs::status(outside / name).permissions(), fs::perms(0644)) << name;
  }
}

// The link is relative and resolves against the folder that holds it, to scripts/start.sh within
// the install, so it is allowed.
TEST(LaunchCommand, LinksThatStayInsideTheFolderStart) {
  TestFolder install;
  fs::permissions(install.put("Game.exe", kWindowsProgram), fs::perms(0644));
  fs::permissions(install.put("scripts/start.sh", kReport), fs::perms(0644));
  fs::create_symlink("scripts/start.sh", install / "Game.sh");
  auto child = spawn_game(spawn_process, install.root(), "Game.exe");
  ASSERT_TRUE(child.ok()) << child.error();
  for (int i = 0; i < 1000 && !*(*child)->try_wait(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The shell gets the link's path, not the resolved one, so the script sees itself as Game.sh and
  // runs in the target's folder, not in scripts.
  EXPECT_EQ(install.read("ran.txt"), "Game.sh " + fs::canonical(install.root()).string() + "\n");
}

}  // namespace
}  // namespace bm::library
