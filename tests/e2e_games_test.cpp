// Starting, watching and stopping games, and adopting folders already on disk,
// called from the page of the real window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "launcher_fixture.h"
#include "scratch_files.h"

namespace bm::e2e {
namespace {

namespace sfs = std::filesystem;

// Waits up to 10 s for a file to appear with content: the shell creates the
// file before it writes the line.
bool appears(const sfs::path& p) {
  auto written = [&] {
    std::error_code ec;
    return sfs::file_size(p, ec) > 0 && !ec && read(p).back() == '\n';
  };
  for (int i = 0; i < 200 && !written(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return written();
}

// An installed game whose only launch target, bin/Game.exe, is a shell script:
// start number n (from 0) notes its folder in ran-in-<n>.txt and runs until a
// file release-<n> appears.
std::string install_script_game(const Launcher& app, const std::string& slug) {
  const std::string dir = app.home() + "/Games/" + slug;
  put(dir + "/bin/Game.exe",
      "#!/bin/sh\n"
      "n=$(ls | grep -c '^ran-in-')\n"
      "pwd > ran-in-$n.txt\n"
      "while [ ! -e release-$n ]; do sleep 0.05; done\n");
  chmod((dir + "/bin/Game.exe").c_str(), 0755);
  put(dir + "/.zrk-installed.json", R"([{"path":"bin/Game.exe","size":1,"sha256":""}])");
  put(app.app_data_dir() + "/installed.json", R"([{"slug":")" + slug + R"(","installPath":")" +
                                                  dir +
                                                  R"(","version":"1.0","platform":"pc"},)"
                                                  R"({"slug":"mac-only","installPath":")" +
                                                  dir + R"(/bin","version":"1.0"}])");
  return dir;
}

std::string running(Launcher& app) {
  Answer a = app.invoke("running_games");
  return a.ok ? a.value.dump() : "error: " + a.error;
}

TEST(E2eGames, StartsWatchesAndStopsAGame) {
  Launcher app;
  ASSERT_OK(app.start());
  const std::string dir = install_script_game(app, "moth");
  const std::string key = R"({"slug":"moth","platform":"pc"})";
  ASSERT_OK(app.listen("game-exited"));
  EXPECT_EQ(running(app), "[]");

  Answer a = app.invoke("launch_game", key);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  ASSERT_TRUE(appears(dir + "/bin/ran-in-0.txt"));
  EXPECT_EQ(read(dir + "/bin/ran-in-0.txt"), sfs::canonical(dir + "/bin").string() + "\n");
  EXPECT_EQ(running(app), R"(["moth|pc"])");

  // A second start while the first runs starts nothing.
  a = app.invoke("launch_game", key);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "game is already running");
  EXPECT_EQ(running(app), R"(["moth|pc"])");

  // The first start ends by itself and is no longer listed.
  put(dir + "/bin/release-0", "");
  std::vector<json::Value> exits = app.wait_for_events("game-exited", 1);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].dump(), R"({"platform":"pc","slug":"moth"})");
  EXPECT_EQ(running(app), "[]");
  EXPECT_FALSE(sfs::exists(dir + "/bin/ran-in-1.txt"));

  // Started again, it is stopped.
  ASSERT_TRUE(app.invoke("launch_game", key).ok);
  ASSERT_TRUE(appears(dir + "/bin/ran-in-1.txt"));
  a = app.invoke("stop_game", key);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  exits = app.wait_for_events("game-exited", 2);
  ASSERT_EQ(exits.size(), 2u);
  EXPECT_EQ(exits[1].dump(), R"({"platform":"pc","slug":"moth"})");
  EXPECT_EQ(running(app), "[]");
  EXPECT_FALSE(sfs::exists(dir + "/bin/ran-in-2.txt"));
}

TEST(E2eGames, RefusedStartsAndStopsOfGamesNotRunning) {
  Launcher app;
  ASSERT_OK(app.start());
  install_script_game(app, "moth");
  // mac-only's folder (bin) holds Game.exe but no state file lists it.
  EXPECT_EQ(app.invoke("launch_game", R"({"slug":"mac-only","platform":"pc"})").error,
            "no launcher exe found");
  EXPECT_EQ(app.invoke("launch_game", R"({"slug":"moth","platform":"mac"})").error,
            "game is not installed");
  Answer a = app.invoke("stop_game", R"({"slug":"moth","platform":"pc"})");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(running(app), "[]");
}

TEST(E2eGames, LocatesAndScansGameFoldersOnDisk) {
  Launcher app;
  ASSERT_OK(app.start());
  // A Ren'Py game: its scripts archive declares version 1.2.3.
  const std::string folder = app.home() + "/Found/moth";
  put(folder + "/Game.exe", "exe");
  put(folder + "/lib/python.exe", "interpreter");
  put(folder + "/game/images.rpa", "images");
  sfs::copy_file(
      std::string(std::getenv("BM_SOURCE_DIR")) + "/src/content/testdata/renpy/ok/game/scripts.rpa",
      folder + "/game/scripts.rpa");
  ASSERT_OK(app.listen("install-progress"));

  Answer a = app.invoke("locate_existing",
                        R"({"slug":"moth","platform":"pc","folder":")" + folder + "\"}");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), R"({"version":"1.2.3","files":4})");
  // The answer comes after the events; a newer one replaces one still waiting.
  std::vector<json::Value> progress = app.events("install-progress");
  ASSERT_GE(progress.size(), 1u);
  EXPECT_EQ(progress.back().dump(),
            R"({"slug":"moth","platform":"pc","done":4,"total":4,"label":"Hashing"})");
  EXPECT_NE(read(folder + "/.zrk-game.json").find(R"("version":"1.2.3")"), std::string::npos);

  put(app.home() + "/Found/mac/Game.app/Contents/MacOS/Game", "binary");
  const std::pair<std::string, std::string> refused[] = {
      {app.home() + "/Found/absent", "That folder does not exist."},
      {folder + "/Game.exe", "That folder does not exist."},
      {app.home() + "/Found/mac", "No game executable found in that folder."},
  };
  for (const auto& [path, text] : refused) {
    a = app.invoke("locate_existing", R"({"slug":"x","platform":"pc","folder":")" + path + "\"}");
    EXPECT_EQ(a.error, text) << path;
  }
  // A command's events reach the page before its answer does: the refusals
  // sent none.
  EXPECT_EQ(app.events("install-progress").size(), progress.size());

  // Markers at depths one and two are adopted; a damaged one is passed over.
  const std::string root = app.home() + "/Library";
  put(root + "/a/.zrk-game.json", R"({"slug":"alpha","version":"2.0","files":[]})");
  put(root + "/a/pc/.zrk-game.json",
      R"({"slug":"alpha","version":"2.1","platform":"mac","files":[]})");
  put(root + "/b/.zrk-game.json", "{damaged");
  a = app.invoke("scan_installs", R"({"root":")" + root + "\"}");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), R"([{"slug":"moth","installPath":")" + folder +
                                R"(","version":"1.2.3","platform":"pc"},)"
                                R"({"slug":"alpha","installPath":")" +
                                root +
                                R"(/a","version":"2.0","platform":"pc"},)"
                                R"({"slug":"alpha","installPath":")" +
                                root + R"(/a/pc","version":"2.1","platform":"mac"}])");
  a = app.invoke("scan_installs", R"({"root":")" + root + "/absent\"}");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.as_array().size(), 3u);
}

}  // namespace
}  // namespace bm::e2e
