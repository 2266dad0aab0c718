/*
 * Checks the commands that list, verify, retag, launch and uninstall installed games, working on
 * small folders written by the tests themselves, without a server. A game consists of three pieces
 * that must agree at the start: the marker in its folder, the state file beside it and the record
 * in the index. Tests damage one of them, call a command and compare its answer with what is then
 * on disk. Much of the uninstall part is about what must survive: the home and data folders, link
 * targets, neighbouring games and, after a failure, the record.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/commands.h"
#include "app/test_shell.h"
#include "library/folder_files.h"
#include "library/install_index.h"
#include "platform/sha256.h"
#include "platform/unprivileged_for_test.h"

namespace bm {
namespace {

namespace sfs = std::filesystem;

class LibraryCommandsTest : public ::testing::Test {
 protected:
  sfs::path index() const { return library::index_path(data_); }
  // Creates missing parent folders and replaces a file that exists, so the tests also use it to
  // tamper with installed files.
  sfs::path put(const sfs::path& p, const std::string& text) {
    sfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // A game folder with a marker (and state file) listing `files` as they are now.
  sfs::path install(const std::string& slug, const std::vector<std::string>& files) {
    sfs::path dir = root_ / "games" / slug;
    std::vector<library::FileEntry> entries;
    for (const std::string& f : files) {
      put(dir / f, "content of " + f);
      // The digest is taken from the same text that was just written, so a fresh install verifies
      // without damage.
      entries.push_back({f, 0, sha256_hex("content of " + f), std::nullopt});
    }
    // Verification compares against the marker, launch targets and pending repairs come from the
    // state file, and the index leads to the folder. These are expectations rather than assertions
    // because a fatal assertion cannot be used in a function that returns a value.
    EXPECT_TRUE(library::write_marker_p(dir, slug, "1.0", "pc", entries).ok());
    EXPECT_TRUE(library::write_state(dir, entries).ok());
    EXPECT_TRUE(library::upsert_index_p(index(), slug, dir.string(), "1.0", "pc").ok());
    return dir;
  }

  using Command = commands::Answer (*)(CommandContext&, const Args&);
  commands::Answer call(Command command,
                        std::initializer_list<std::pair<const char*, const char*>> texts = {}) {
    Args args;
    for (auto& [k, v] : texts) args.put(k, std::string(v));
    // Only this command reads the choice, and it gets it even when it is empty: an empty choice
    // clears the launcher, while a text selects one.
    if (command == commands::set_launch_exe) args.put("exe", exe_);
    CommandContext ctx{state_, shell_, deployment_};
    return command(ctx, args);
  }
  std::string dump(const commands::Answer& a) { return a.ok() ? a->dump() : "error: " + a.error(); }

  std::optional<std::string> exe_;
  AppState state_;
  TestShell shell_;
  TestHome place_{shell_};
  const sfs::path &root_ = place_.root, &home_ = place_.home, &data_ = place_.data;
  Deployment deployment_;
};

TEST_F(LibraryCommandsTest, EveryCommandAnswersTheResolverError) {
  // Makes the lookup of the data folder fail. Each command listed has to pass that message on
  // unchanged, whatever else it was given; the arguments are a set large enough for all of them.
  shell_.dir = Err("unknown path");
  for (Command c : {commands::installed_records, commands::uninstall_game, commands::verify_game,
                    commands::launch_targets, commands::set_launch_exe, commands::retag_version,
                    commands::pending_repairs}) {
    EXPECT_EQ(dump(call(c, {{"slug", "g"}, {"platform", "pc"}, {"version", "2"}})),
              "error: unknown path");
  }
}

TEST_F(LibraryCommandsTest, NothingInstalledYet) {
  EXPECT_EQ(dump(call(commands::installed_records)), "[]");
  EXPECT_EQ(
      dump(call(commands::retag_version, {{"slug", "g"}, {"platform", "pc"}, {"version", "2"}})),
      "null");
  // Retagging a game that is not there succeeds and must not leave an index file behind.
  EXPECT_FALSE(sfs::exists(index()));
  EXPECT_EQ(dump(call(commands::launch_targets, {{"slug", "g"}, {"platform", "pc"}})), "[]");
  // Without a choice the command skips the record and launcher checks, so clearing succeeds even
  // for an unknown game. With "G.exe" below, the record is looked up first and its absence is an
  // error.
  EXPECT_EQ(dump(call(commands::set_launch_exe, {{"slug", "g"}, {"platform", "pc"}})), "null");
  EXPECT_FALSE(sfs::exists(index()));
  exe_ = "G.exe";
  EXPECT_EQ(dump(call(commands::set_launch_exe, {{"slug", "g"}, {"platform", "pc"}})),
            "error: game is not installed");
  EXPECT_EQ(dump(call(commands::verify_game, {{"slug", "g"}, {"platform", "pc"}})),
            "error: game is not installed");
  // Even with the data folder gone, an uninstall succeeds and leaves an index that holds an empty
  // list, so the folder has to be made again on the way.
  sfs::remove_all(data_);
  EXPECT_EQ(dump(call(commands::uninstall_game, {{"slug", "g"}, {"platform", "pc"}})), "null");
  std::ifstream in(index());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[]");
}

TEST_F(LibraryCommandsTest, VerifyGameCountsAgainstTheMarker) {
  // Five files, of which d.bin and e.bin stay intact. Below, a.bin is removed and counts as
  // missing, while the changed b.bin and the folder in place of c.bin count as mismatched, giving
  // 1 and 2.
  sfs::path dir = install("g", {"a.bin", "sub/b.bin", "c.bin", "d.bin", "e.bin"});
  EXPECT_EQ(dump(call(commands::verify_game, {{"slug", "g"}, {"platform", "pc"}})),
            R"({"missing":0,"mismatched":0})");
  sfs::remove(dir / "a.bin");
  put(dir / "sub/b.bin", "tampered");
  sfs::remove(dir / "c.bin");
  sfs::create_directories(dir / "c.bin");  // a folder where a file should be
  EXPECT_EQ(dump(call(commands::verify_game, {{"slug", "g"}, {"platform", "pc"}})),
            R"({"missing":1,"mismatched":2})");
  // A record is found by slug and platform together, so the pc install does not answer for mac.
  EXPECT_EQ(dump(call(commands::verify_game, {{"slug", "g"}, {"platform", "mac"}})),
            "error: game is not installed");
  sfs::remove(dir / library::kMarkerFile);  // the state file alone is no marker
  EXPECT_EQ(dump(call(commands::verify_game, {{"slug", "g"}, {"platform", "pc"}})),
            "error: no install marker found");
}

// A repair a reload or a restart cut off is found again from the state file,
// until an install fetched the files; one whose install runs is left to it.
TEST_F(LibraryCommandsTest, PendingRepairsNameTheGamesWhoseStateFileForgotDigests) {
  EXPECT_EQ(dump(call(commands::pending_repairs)), "[]");
  sfs::path dir = install("g", {"a.bin", "b.bin"});
  install("h", {"c.bin"});
  EXPECT_EQ(dump(call(commands::pending_repairs)), "[]");
  // Changing the file is not enough to make a repair pending, since that question is answered
  // without hashing. The verification finds the damage and drops the digest from the state file,
  // and only then is the game listed; the untouched "h" stays out.
  put(dir / "a.bin", "tampered");
  EXPECT_EQ(dump(call(commands::verify_game, {{"slug", "g"}, {"platform", "pc"}})),
            R"({"missing":0,"mismatched":1})");
  EXPECT_EQ(dump(call(commands::pending_repairs)), R"(["g|pc"])");
  {
    // The claim lasts until the end of this block and stands for a running install, which hides
    // the game from the list although its digest is still missing.
    std::optional<RunningInstalls::Claim> running = state_.installs.claim("g|pc");
    EXPECT_EQ(dump(call(commands::pending_repairs)), "[]");
  }
  // An install that fetched the file writes the whole list again.
  ASSERT_TRUE(library::write_state(dir, library::read_marker(dir)->files).ok());
  EXPECT_EQ(dump(call(commands::pending_repairs)), "[]");
}

// The repair the interface queues after a verification reads the state file:
// it must no longer vouch for the files that were found damaged.
TEST_F(LibraryCommandsTest, VerifyGameLeavesTheDamagedFilesWithoutDigestInTheStateFile) {
  sfs::path dir = install("g", {"a.bin", "b.bin", "c.bin"});
  // Read before the damage, as the list that the marker must still hold at the end.
  const std::vector<library::FileEntry> whole = library::read_marker(dir)->files;
  put(dir / "a.bin", "tampered");
  sfs::remove(dir / "c.bin");
  EXPECT_EQ(dump(call(commands::verify_game, {{"slug", "g"}, {"platform", "pc"}})),
            R"({"missing":1,"mismatched":1})");
  std::vector<library::FileEntry> expected = whole;
  // Entries 0 and 2 are a.bin and c.bin, the changed and the removed file. Both lose their digest
  // in the same way, and b.bin keeps its own.
  expected[0].sha256 = expected[2].sha256 = "";
  EXPECT_EQ(library::read_state(dir), expected);
  EXPECT_EQ(library::read_marker(dir)->files, whole) << "the marker still names the release";
  // The same answer again, without a state file: it is made from the marker's list.
  sfs::remove(dir / library::kStateFile);
  EXPECT_EQ(dump(call(commands::verify_game, {{"slug", "g"}, {"platform", "pc"}})),
            R"({"missing":1,"mismatched":1})");
  EXPECT_EQ(library::read_state(dir), expected);
}

TEST_F(LibraryCommandsTest, LaunchTargetsAndChoosingOne) {
  // Two of these four are launchers: the name without a suffix is offered as 64-bit and the one
  // ending in "-32" as 32-bit. The program under lib and the data file are not offered.
  install("g", {"Game.exe", "Game-32.exe", "lib/python.exe", "data.pak"});
  EXPECT_EQ(dump(call(commands::launch_targets, {{"slug", "g"}, {"platform", "pc"}})),
            R"([{"exe":"Game.exe","arch":"x64","label":"64-bit"},)"
            R"({"exe":"Game-32.exe","arch":"x86","label":"32-bit"}])");
  // The choice must equal an offered name exactly. The first differs from a real launcher only in
  // the case of one letter; the others are installed files that are not launch targets.
  for (const char* bad : {"game-32.exe", "lib/python.exe", "data.pak"}) {
    exe_ = bad;
    EXPECT_EQ(dump(call(commands::set_launch_exe, {{"slug", "g"}, {"platform", "pc"}})),
              "error: not a valid launcher exe for this game");
  }
  // The refused choices must not have reached the index.
  EXPECT_FALSE(library::find_record(index(), "g", "pc")->launch_exe.has_value());
  exe_ = "Game-32.exe";
  EXPECT_EQ(dump(call(commands::set_launch_exe, {{"slug", "g"}, {"platform", "pc"}})), "null");
  EXPECT_EQ(library::find_record(index(), "g", "pc")->launch_exe, "Game-32.exe");
  exe_ = std::nullopt;
  EXPECT_EQ(dump(call(commands::set_launch_exe, {{"slug", "g"}, {"platform", "pc"}})), "null");
  EXPECT_FALSE(library::find_record(index(), "g", "pc")->launch_exe.has_value());
}

TEST_F(LibraryCommandsTest, RetagChangesRecordAndMarker) {
  sfs::path dir = install("g", {"a"});
  EXPECT_EQ(
      dump(call(commands::retag_version, {{"slug", "g"}, {"platform", "pc"}, {"version", "2.5"}})),
      "null");
  EXPECT_EQ(library::find_record(index(), "g", "pc")->version, "2.5");
  // The version stands in two places, and both must change or the index and the folder would
  // disagree about the release.
  EXPECT_EQ(library::read_marker(dir)->version, "2.5");
  // With no launcher chosen, the record's JSON has no key for one.
  EXPECT_EQ(
      dump(call(commands::installed_records)),
      R"([{"slug":"g","installPath":")" + dir.string() + R"(","version":"2.5","platform":"pc"}])");
}

TEST_F(LibraryCommandsTest, UninstallRefusesDangerousFoldersAndKeepsTheRecord) {
  put(root_ / "plain-file", "keep me");
  sfs::create_directories(root_ / "games");
  sfs::create_directories(root_ / "relative/folder");
  sfs::path cwd = sfs::current_path();
  // An uninstall checks that the path exists before it tries to delete. The relative paths must
  // therefore resolve from here, or the command would skip the deletion, drop the record and never
  // reach the refusal.
  sfs::current_path(root_);
  const std::string home = home_.string(), data = data_.string();
  // Each message repeats the path as recorded, even where the check has to resolve it first: the
  // data folder followed by "/../app" leads back to the data folder itself. The path under home is
  // refused because the data folder lies inside it.
  const std::pair<std::string, std::string> refused[] = {
      {"/", "refusing to delete the root folder"},
      {"relative/folder", "refusing to delete a relative path: relative/folder"},
      {"./relative/folder", "refusing to delete a relative path: ./relative/folder"},
      {home, "refusing to delete " + home + ": it is or holds " + home},
      {home + "/", "refusing to delete " + home + "/: it is or holds " + home},
      {home + "/.local", "refusing to delete " + home + "/.local: it is or holds " + data},
      {root_.string(), "refusing to delete " + root_.string() + ": it is or holds " + home},
      {data, "refusing to delete " + data + ": it is or holds " + data},
      {data + "/../app", "refusing to delete " + data + "/../app: it is or holds " + data},
      {root_.string() + "/games/..",
       "refusing to delete " + root_.string() + "/games/..: it is or holds " + home},
      // The system's own message.
      {(root_ / "plain-file").string(), "Not a directory"},
  };
  for (const auto& [path, error] : refused) {
    // Replaces the whole index, so each round starts with exactly one record.
    ASSERT_TRUE(library::write_index(index(), {{"g", path, "1", "pc", std::nullopt}}).ok());
    EXPECT_EQ(dump(call(commands::uninstall_game, {{"slug", "g"}, {"platform", "pc"}})),
              "error: " + error);
    // The record stays after a refusal; without it the folder would still be on disk but no longer
    // known.
    EXPECT_EQ(library::read_index(index()).size(), 1u) << path;
  }
  sfs::current_path(cwd);
  EXPECT_TRUE(sfs::exists(root_ / "relative/folder"));
  EXPECT_TRUE(sfs::exists(data_));
  // The first letter of "keep me" shows that the file was neither removed nor emptied.
  EXPECT_EQ(std::ifstream(root_ / "plain-file").get(), 'k');
}

TEST_F(LibraryCommandsTest, UninstallThatCannotDeleteAnswersTheSystemsMessage) {
  sfs::path dir = install("g", {"Game.exe", "sub/data"});
  // Without the write bit on "sub" its file cannot be unlinked. The uninstall runs unprivileged
  // because root would pass the check, and the mode is restored before the expectations so that a
  // failure leaves no locked folder.
  sfs::permissions(dir / "sub", sfs::perms(0500));
  std::string answer = run_unprivileged(root_, [&] {
    return dump(call(commands::uninstall_game, {{"slug", "g"}, {"platform", "pc"}}));
  });
  sfs::permissions(dir / "sub", sfs::perms(0700));
  EXPECT_EQ(answer, "error: Permission denied");
  EXPECT_TRUE(sfs::exists(dir / "sub/data"));
  // The index step comes after the deletion and is not reached when that fails, so the uninstall
  // can be tried again.
  EXPECT_EQ(library::read_index(index()).size(), 1u);
}

TEST_F(LibraryCommandsTest, UninstallOfAPathWhereNothingIsRemovesTheRecord) {
  // None of these can be found on disk, the empty path included, so there is nothing to delete and
  // no refusal applies. A relative path that exists is refused instead, as tested above.
  for (const char* path : {"", "no/such/relative", "/no/such/absolute"}) {
    ASSERT_TRUE(library::write_index(index(), {{"g", path, "1", "pc", std::nullopt}}).ok());
    EXPECT_EQ(dump(call(commands::uninstall_game, {{"slug", "g"}, {"platform", "pc"}})), "null");
    EXPECT_TRUE(library::read_index(index()).empty()) << path;
  }
}

TEST_F(LibraryCommandsTest, UninstallDeletesTheFirstFolderWithoutFollowingLinks) {
  sfs::path first = install("g", {"Game.exe", "sub/data"});
  sfs::path other = install("other", {"x"});
  put(root_ / "outside/precious", "keep");
  // A link inside the tree to be deleted: the link has to go with it, but the deletion must not
  // descend into the folder outside.
  sfs::create_directory_symlink(root_ / "outside", first / "sub/link");
  sfs::path second = root_ / "games/second";
  sfs::create_directories(second);
  // A second record for the same slug and platform, written straight into the index to create the
  // duplicate.
  library::InstallRecord again{"g", second.string(), "1", "pc", std::nullopt};
  std::vector<library::InstallRecord> records = library::read_index(index());
  records.push_back(again);
  ASSERT_TRUE(library::write_index(index(), records).ok());

  EXPECT_EQ(dump(call(commands::uninstall_game, {{"slug", "g"}, {"platform", "pc"}})), "null");
  EXPECT_FALSE(sfs::exists(first));
  // Only the folder of the first matching record is deleted, but both records leave the index, so
  // the second folder stays on disk without one.
  EXPECT_TRUE(sfs::exists(second));
  EXPECT_TRUE(sfs::exists(root_ / "outside/precious"));
  records = library::read_index(index());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].slug, "other");

  // A link standing at the install path goes; its target stays.
  sfs::create_directory_symlink(other, root_ / "games/link");
  ASSERT_TRUE(
      library::upsert_index_p(index(), "l", (root_ / "games/link").string(), "1", "pc").ok());
  EXPECT_EQ(dump(call(commands::uninstall_game, {{"slug", "l"}, {"platform", "pc"}})), "null");
  // Looks at the link itself, so that a link left behind would be noticed whatever its target.
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(root_ / "games/link")));
  EXPECT_TRUE(sfs::exists(other / "x"));
  // A folder already gone: the record still leaves.
  sfs::remove_all(other);
  EXPECT_EQ(dump(call(commands::uninstall_game, {{"slug", "other"}, {"platform", "pc"}})), "null");
  EXPECT_EQ(dump(call(commands::installed_records)), "[]");
}

TEST_F(LibraryCommandsTest, UninstallAndDiscardRemoveTheGamesFolderOnlyWhenItIsLeftEmpty) {
  const sfs::path games = root_ / "games";
  struct Case {
    const char* installed;  // the recorded or discarded folder, under the games folder
    const char* also;       // something else there before ("" for nothing)
    const char* gone;       // the folder that must be gone afterwards
    const char* kept;       // the folder that must stay
    bool discarded = true;  // a discard, which knows no slug, ends the same way
  } cases[] = {
      {"g/pc", "", "g", "."},
      {"g/pc/", "", "g", "."},
      {"g/pc", "g/mac/Game", "g/pc", "g/mac"},
      {"g/pc", "g/notes.txt", "g/pc", "g"},
      {"other/pc", "", "other/pc", "other", false},  // not named after the game
      {"g/Game", "", "g/Game", "g"},                 // not named after the platform
      {"g", "", "g", "."},                           // the slug folder is the games folder itself
  };
  // Each case runs as an uninstall and as a discard. With "g/pc" alone, removing pc empties g, so
  // g goes too; with "g/mac/Game" beside it, g still holds something and stays. For "g" the parent
  // is the games folder, which must stay even when empty.
  for (const Case& c : cases) {
    for (bool discard : {false, true}) {
      // A discard is given only a path, so it cannot tell that "other" is not this game's folder;
      // the case holds for the uninstall alone.
      if (discard && !c.discarded) continue;
      sfs::remove_all(games);
      const sfs::path folder = games / c.installed;
      put(folder / "Game.exe", "game");
      // An empty text starts with its terminating zero, so this is false when nothing else is to
      // be created.
      if (*c.also) put(games / c.also, "kept");
      const std::string path = folder.string();
      std::vector<library::InstallRecord> records;
      // The uninstall finds the folder through its record. The discard must have none, since a
      // recorded folder is kept.
      if (!discard) records.push_back({"g", path, "1", "pc", std::nullopt});
      ASSERT_TRUE(library::write_index(index(), records).ok());
      const std::string answer =
          discard ? dump(call(commands::discard_partial, {{"installDir", path.c_str()}}))
                  : dump(call(commands::uninstall_game, {{"slug", "g"}, {"platform", "pc"}}));
      EXPECT_EQ(answer, "null");
      const std::string what = std::string(discard ? "discard " : "uninstall ") + c.installed;
      EXPECT_FALSE(sfs::exists(games / c.gone)) << what;
      EXPECT_TRUE(sfs::is_directory(games / c.kept)) << what;
      if (*c.also) {
        EXPECT_TRUE(sfs::exists(games / c.also)) << what;
      }
    }
  }

  // A link standing for the game's folder stays, and so does its target.
  sfs::remove_all(games);
  // The recorded path runs through the link, so the real pc folder is deleted and "elsewhere" is
  // left empty. Neither the link nor the emptied folder behind it may be tidied away.
  put(root_ / "elsewhere/pc/Game.exe", "game");
  sfs::create_directories(games);
  sfs::create_directory_symlink(root_ / "elsewhere", games / "g");
  ASSERT_TRUE(
      library::write_index(index(), {{"g", (games / "g/pc").string(), "1", "pc", std::nullopt}})
          .ok());
  EXPECT_EQ(dump(call(commands::uninstall_game, {{"slug", "g"}, {"platform", "pc"}})), "null");
  EXPECT_FALSE(sfs::exists(root_ / "elsewhere/pc"));
  EXPECT_TRUE(sfs::is_symlink(games / "g"));
  EXPECT_TRUE(sfs::is_directory(root_ / "elsewhere"));
}

TEST_F(LibraryCommandsTest, FixedAnswersOfThisPlatform) {
  struct Case {
    Command command;
    const char* answer;
  } cases[] = {
      {commands::sprite_root_get, "error: Not available."},
      {commands::sprite_files, "error: Not available."},
      {commands::sprite_rpy_sources, "error: Not available."},
      {commands::sprite_root_set, "error: Not available."},
      {commands::sprite_manifest_set, "error: Not available."},
      {commands::install_apk, "error: install_apk is Android-only"},
      {commands::launch_apk, "error: launch_apk is Android-only"},
      {commands::installed_apks, "[]"},
  };
  // Called without arguments, as these commands read none.
  for (const Case& c : cases) EXPECT_EQ(dump(call(c.command)), c.answer);
  // The fixed answers must not create an index or any other file in the data folder.
  EXPECT_TRUE(sfs::is_empty(data_));
}

}  // namespace
}  // namespace bm
