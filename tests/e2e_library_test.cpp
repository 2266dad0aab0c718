// The local game library's commands, called from the page on a game folder
// installed by hand (files, marker, state file and index record).
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher_fixture.h"
#include "platform/sha256.h"
#include "scratch_files.h"

namespace bm::e2e {
namespace {

namespace sfs = std::filesystem;

// Writes the game's files, its marker and state file, and its index record.
std::string install_by_hand(const Launcher& app, const std::string& slug) {
  const std::string dir = app.home() + "/BrindlemothGames/" + slug;
  std::string files = "[";
  for (const char* name : {"Game.exe", "Game-32.exe", "lib/python.exe", "game/data.rpa"}) {
    const std::string content = std::string("bytes of ") + name;
    put(sfs::path(dir) / name, content);
    // `files` starts as the single character "[", so its size is 1 for the first entry and no
    // comma is written; each later entry finds a longer string and is separated.
    if (files.size() > 1) files += ",";
    // Size and hash come from the same string that was just written to disk, so a fresh install
    // verifies with no differences. For Game.exe the content is "bytes of Game.exe", 17 bytes.
    files += R"({"path":")" + std::string(name) + R"(","size":)" + std::to_string(content.size()) +
             R"(,"sha256":")" + sha256_hex(content) + "\"}";
  }
  files += "]";
  put(dir + "/.zrk-game.json",
      R"({"slug":")" + slug + R"(","version":"1.0","platform":"pc","files":)" + files + "}");
  put(dir + "/.zrk-installed.json", files);
  // The index record carries no platform, while the marker says "pc". The first check of
  // `installed_records` after this still expects "platform":"pc" in the answer.
  put(app.app_data_dir() + "/installed.json",
      R"([{"slug":")" + slug + R"(","installPath":")" + dir + R"(","version":"1.0"}])");
  return dir;
}

TEST(E2eLibrary, InstalledGameThroughItsCommands) {
  Launcher app;
  ASSERT_OK(app.start());
  Answer a = app.invoke("installed_records");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), "[]");

  const std::string dir = install_by_hand(app, "moth");
  // Kept without its braces so that each call can append further fields, such as `exe` or
  // `version`, before closing the object.
  const std::string key = R"("slug":"moth","platform":"pc")";
  a = app.invoke("installed_records");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(),
            R"([{"slug":"moth","installPath":")" + dir + R"(","version":"1.0","platform":"pc"}])");

  a = app.invoke("verify_game", "{" + key + "}");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), R"({"missing":0,"mismatched":0})");
  // One listed file is altered and another removed, and each must be counted once, under its own
  // heading. The new content is 7 bytes where the list says 22, so size and hash both differ.
  put(dir + "/game/data.rpa", "damaged");
  sfs::remove(dir + "/lib/python.exe");
  a = app.invoke("verify_game", "{" + key + "}");
  EXPECT_EQ(a.value.dump(), R"({"missing":1,"mismatched":1})");
  // The record is found by slug and platform together: the same slug with "mac" must not fall back
  // to the PC install.
  a = app.invoke("verify_game", R"({"slug":"moth","platform":"mac"})");
  EXPECT_EQ(a.error, "game is not installed");

  a = app.invoke("launch_targets", "{" + key + "}");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), R"([{"exe":"Game.exe","arch":"x64","label":"64-bit"},)"
                            R"({"exe":"Game-32.exe","arch":"x86","label":"32-bit"}])");
  // The marker's file list still names this program, but being listed is not enough to make it a
  // launch target.
  a = app.invoke("set_launch_exe", "{" + key + R"(,"exe":"lib/python.exe"})");
  EXPECT_EQ(a.error, "not a valid launcher exe for this game");
  a = app.invoke("set_launch_exe", "{" + key + R"(,"exe":"Game-32.exe"})");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  a = app.invoke("retag_version", "{" + key + R"(,"version":"1.1"})");
  ASSERT_TRUE(a.ok) << a.error;
  a = app.invoke("installed_records");
  // The retagged version and the chosen program must both have reached the index; `launchExe` was
  // absent from the record until it was set.
  EXPECT_EQ(a.value.dump(), R"([{"slug":"moth","installPath":")" + dir +
                                R"(","version":"1.1","platform":"pc","launchExe":"Game-32.exe"}])");
  // The version is kept in two places, so the retag has to rewrite the marker in the game folder
  // as well as the index.
  EXPECT_NE(read(dir + "/.zrk-game.json").find(R"("version":"1.1")"), std::string::npos);

  a = app.invoke("uninstall_game", "{" + key + "}");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_FALSE(sfs::exists(dir));
  // Only the game's own folder goes; the parent that would hold other games must survive.
  EXPECT_TRUE(sfs::exists(app.home() + "/BrindlemothGames"));
  EXPECT_EQ(app.invoke("installed_records").value.dump(), "[]");
}

TEST(E2eLibrary, UninstallRefusesTheHomeFolderAndFixedAnswers) {
  Launcher app;
  ASSERT_OK(app.start());
  put(app.home() + "/keep.txt", "mine");
  // The record claims the home folder itself as the install path, so carrying out the uninstall
  // would delete everything in it, keep.txt included.
  put(app.app_data_dir() + "/installed.json",
      R"([{"slug":"bad","installPath":")" + app.home() + R"(","version":"1"}])");
  Answer a = app.invoke("uninstall_game", R"({"slug":"bad","platform":"pc"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "refusing to delete " + app.home() + ": it is or holds " + app.home());
  EXPECT_EQ(read(app.home() + "/keep.txt"), "mine");
  // A refused uninstall must leave its record in place, not drop the game from the index while its
  // folder remains.
  EXPECT_EQ(app.invoke("installed_records").value.as_array().size(), 1u);

  struct Case {
    const char* cmd;
    const char* args;
    const char* error;
  } fixed[] = {
      {"sprite_root_get", R"({"slug":"g"})", "Not available."},
      {"sprite_root_set", R"({"slug":"g","path":"/x"})", "Not available."},
      {"sprite_manifest_set", R"({"slug":"g","json":"{}"})", "Not available."},
      {"launch_apk", R"({"package":"p"})", "launch_apk is Android-only"},
      {"install_apk", R"({"slug":"g"})", "install_apk is Android-only"},
  };
  for (const Case& c : fixed) EXPECT_EQ(app.invoke(c.cmd, c.args).error, c.error) << c.cmd;
  // Unlike the two Android-only commands above, this one succeeds on a PC, with an empty list.
  a = app.invoke("installed_apks", R"({"items":[]})");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), "[]");
}

}  // namespace
}  // namespace bm::e2e
