/*
 * Checks the three walks against real folders, files and links built in a TestFolder, with the
 * expected results written as paths relative to it. Scan results go through by_path, which makes
 * them comparable whatever order the file system lists names in. The cycle cases link back to
 * folders on the walk path, so a walk that entered them again would list extra files or repeat
 * itself down to its depth limit.
 */
#include "library/folder_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "library/folder_files.h"
#include "library/test_folder.h"
#include "platform/unprivileged_for_test.h"

namespace bm::library {
namespace {

namespace sfs = std::filesystem;

// Turns a scan into a map from path to size, and on the way checks that each entry has no hash, no
// deltas and a path of its own.
std::map<std::string, uint64_t> by_path(const std::vector<FileEntry>& list) {
  std::map<std::string, uint64_t> out;
  for (const FileEntry& e : list) {
    EXPECT_EQ(e.sha256, "");
    EXPECT_FALSE(e.deltas.has_value());
    EXPECT_TRUE(out.emplace(e.path, e.size).second) << "listed twice: " << e.path;
  }
  return out;
}

TEST(ScanFolderFiles, ListsFilesThroughLinksAndSkipsOnlyTopMetadata) {
  TestFolder t;
  t.put("root/top.bin", "12345");
  t.put("root/" + std::string(kMarkerFile), "{}");
  t.put("root/" + std::string(kStateFile), "[]");
  t.put("root/sub/deep/" + std::string(kMarkerFile), "m");
  t.put("root/sub/deep/" + std::string(kStateFile), "s");
  // What killed writers of the marker and state file leave; only those at the top are theirs.
  t.put("root/..zrk-installed.json.tmp-4242-0-17", "[]");
  t.put("root/..zrk-game.json.tmp-4242-1-99", "{");
  t.put("root/sub/..zrk-game.json.tmp-4242-2-5", "g");
  // The ending notes does not have the form of a writer's temp name, so this file stays in the
  // list even at the top.
  t.put("root/..zrk-game.json.tmp-notes", "n");
  // The backslash is part of a single file name here; the scan turns it into a slash, which gives
  // sub/a/b.txt.
  t.put("root/sub/a\\b.txt", "xy");
  t.put("outside/o.txt", "ooo");
  sfs::create_directory_symlink(t / "outside", t / "root/linked");
  sfs::create_symlink(t / "root/top.bin", t / "root/sub/file-link");
  sfs::create_symlink(t / "missing", t / "root/dangling");
  sfs::create_directory_symlink(t / "root", t / "root/sub/cycle");        // back to the root
  sfs::create_directory_symlink(t / "root/sub", t / "root/sub/deep/up");  // back to a parent
  sfs::create_directories(t / "root/empty");

  auto list = scan_folder_files(t / "root");
  ASSERT_TRUE(list.ok()) << list.error();
  std::map<std::string, uint64_t> want{
      {"top.bin", 5},     {"sub/deep/.zrk-game.json", 1}, {"sub/deep/.zrk-installed.json", 1},
      {"sub/a/b.txt", 2}, {"sub/file-link", 5},           {"linked/o.txt", 3},
      {"sub/..zrk-game.json.tmp-4242-2-5", 1},            {"..zrk-game.json.tmp-notes", 1},
  };
  EXPECT_EQ(by_path(*list), want);

  // Depth first: a folder's files follow one another.
  auto pos = [&](const std::string& p) {
    return std::find_if(list->begin(), list->end(), [&](auto& e) { return e.path == p; }) -
           list->begin();
  };
  long deep_a = pos("sub/deep/.zrk-game.json"), deep_b = pos("sub/deep/.zrk-installed.json");
  // The link up is a cycle and adds nothing, so the two files of deep must be neighbours in either
  // order. If neither were found, the distance would be 0 and the check would fail.
  EXPECT_EQ(std::abs(deep_a - deep_b), 1);
}

TEST(ScanFolderFiles, EmptyAndMissingRoots) {
  TestFolder t;
  t.put(kMarkerFile, "{}");
  t.put(kStateFile, "[]");
  auto only_metadata = scan_folder_files(t.root());
  ASSERT_TRUE(only_metadata.ok());
  EXPECT_TRUE(only_metadata->empty());
  auto missing = scan_folder_files(t / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(ScanFolderFiles, UnreadableSubfolderFailsTheScan) {
  TestFolder t;
  t.put("sub/x", "1");
  // With mode 0, sub can still be reached by stat through its parent but not listed. The scan runs
  // unprivileged because root would pass the permission check.
  chmod((t / "sub").c_str(), 0);
  std::string answer = run_unprivileged(t.root(), [&] {
    auto list = scan_folder_files(t.root());
    return list.ok() ? "scanned " + std::to_string(list->size()) + " files" : list.error();
  });
  chmod((t / "sub").c_str(), 0755);
  EXPECT_EQ(answer, "Permission denied");
}

TEST(FindGameDir, SearchesDepthFirstWithinSixLevels) {
  struct Case {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::optional<std::string> want;
  };
  // In the first case x/game could be met first in listing order, so it shows that a direct child
  // wins.
  const Case cases[] = {
      {{"game", "x/game"}, {}, "game"},
      {{"a/b/c/d/e/game"}, {}, "a/b/c/d/e/game"},  // six levels down
      {{"a/b/c/d/e/f/game"}, {}, std::nullopt},    // seven
      {{"Game", "x/Game"}, {}, std::nullopt},      // letter case counts
      {{"x/game/inner"}, {"game"}, "x/game"},      // a file named game is passed over
      {{"only/files"}, {"only/files/game"}, std::nullopt},
  };
  for (const Case& c : cases) {
    TestFolder t;
    for (const std::string& f : c.folders) sfs::create_directories(t / f);
    for (const std::string& f : c.files) t.put(f, "x");
    auto got = find_game_dir(t.root());
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << *c.want;
      EXPECT_EQ(*got, t / *c.want);
    } else {
      EXPECT_FALSE(got.has_value()) << got->string();
    }
  }
  TestFolder t;
  sfs::create_directories(t / "a");
  // The link leads back to the start, which is already on the path, so the search ends without a
  // match.
  sfs::create_directory_symlink(t.root(), t / "a/loop");
  EXPECT_FALSE(find_game_dir(t.root()).has_value());
  EXPECT_FALSE(find_game_dir(t / "missing").has_value());
}

TEST(RestoreMacExecBits, OnlyFilesDirectlyInContentsMacOs) {
  TestFolder t;
  const char* files[] = {
      "App.app/Contents/MacOS/run",
      "App.app/Contents/MacOS/sub/tool",
      "App.app/Contents/MacOS/sub/Contents/MacOS/nested",
      "App.app/Contents/Resources/data",
      "Other/MacOS/run",
  };
  for (const char* f : files) {
    t.put(f, "x");
    chmod((t / f).c_str(), 0640);
  }
  // App.app is on the path when the walk reaches this link, so it is not entered a second time.
  sfs::create_directory_symlink(t / "App.app", t / "App.app/Contents/MacOS/sub/back");
  restore_mac_exec_bits(t.root());
  auto mode = [&](const char* f) {
    struct stat st {};
    stat((t / f).c_str(), &st);
    return st.st_mode & 07777;
  };
  // 0640 with 0111 added is 0751. The nested file gets it too, because the walk goes on below a
  // MacOS folder, while sub/tool keeps 0640, since its own folder is sub.
  EXPECT_EQ(mode(files[0]), 0751u);
  EXPECT_EQ(mode(files[1]), 0640u);
  EXPECT_EQ(mode(files[2]), 0751u);
  EXPECT_EQ(mode(files[3]), 0640u);
  EXPECT_EQ(mode(files[4]), 0640u);
  restore_mac_exec_bits(t / "missing");  // never fails
}

}  // namespace
}  // namespace bm::library
