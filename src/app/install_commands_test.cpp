/*
 * Runs the install, cancel, discard and locate commands on a development server that each test
 * starts for itself, then checks their answers, the emitted events and what is left on disk. The
 * commands share the fixture's state, so a token, a cancel flag or a claim set by one call is seen
 * by the next. The shell calls a hook from inside each emit, which lets a test act in the middle
 * of an install. An install needs the token in the state first, and a hook must be taken off
 * before an install that should run undisturbed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/commands.h"
#include "app/test_shell.h"
#include "devserver/dev_server.h"
#include "devserver/install_routes.h"
#include "library/folder_files.h"
#include "library/install_index.h"
#include "platform/unprivileged_for_test.h"

namespace bm {
namespace {

namespace sfs = std::filesystem;

class InstallCommandsTest : public ::testing::Test {
 protected:
  // The origin is read only after the start, when the server has its address. The grant covers the
  // server's side alone: a test that wants to be logged in also sets "tok" in the state.
  void SetUp() override {
    devserver::add_install_routes(server_);
    ASSERT_TRUE(server_.start());
    server_.grant_token("tok");
    deployment_.service_origin = server_.origin();
    devserver::Release r;
    r.slug = "g";
    r.version = "1.5";
    // 300 * 1024 is 307200 bytes, the total that the progress events below must report.
    r.files = {devserver::file_from_content("G.exe", std::string(300 * 1024, 'g'))};
    devserver::release_store(server_).put(r);
  }
  void TearDown() override { server_.stop(); }

  using Command = commands::Answer (*)(CommandContext&, const Args&);
  // Each call gets its own arguments and context, but the context refers to the fixture's state,
  // so calls on different threads meet in the same flags and claims. Success gives the JSON text,
  // "null" for a command without a result; failure gives its message after "error: ".
  std::string call(Command command,
                   std::initializer_list<std::pair<const char*, std::string>> texts) {
    Args args;
    for (auto& [k, v] : texts) args.put(k, v);
    CommandContext ctx{state_, shell_, deployment_};
    commands::Answer a = command(ctx, args);
    return a.ok() ? a->dump() : "error: " + a.error();
  }
  std::string install(const sfs::path& dir) {
    return call(commands::install_game,
                {{"slug", "g"}, {"platform", "pc"}, {"installDir", dir.string()}});
  }
  std::string discard(const sfs::path& dir) {
    return call(commands::discard_partial, {{"installDir", dir.string()}});
  }
  sfs::path index() const { return library::index_path(data_); }

  devserver::DevServer server_{devserver::Options{}};
  AppState state_;
  TestShell shell_;
  // Built from the shell, so it must be declared after it; the references below point into it and
  // must come later still.
  TestHome place_{shell_};
  const sfs::path &root_ = place_.root, &home_ = place_.home, &data_ = place_.data;
  Deployment deployment_;
};

TEST_F(InstallCommandsTest, WithoutTokenNothingHappens) {
  EXPECT_EQ(install(root_ / "games/g"), "error: not logged in");
  EXPECT_FALSE(sfs::exists(root_ / "games"));
  // The refusal comes before a flag is registered, a folder is made or a request is sent.
  EXPECT_TRUE(state_.cancel_flags.keys().empty());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(InstallCommandsTest, InstallRecordsTheFolderTextAndEmitsProgress) {
  state_.token.set("tok");
  // The doubled slash is deliberate: the record must hold the folder exactly as the caller wrote
  // it, not a normalised form.
  std::string dir = (root_ / "games//g").string();
  EXPECT_EQ(call(commands::install_game, {{"slug", "g"}, {"platform", "pc"}, {"installDir", dir}}),
            "null");
  std::vector<library::InstallRecord> records = library::read_index(index());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (library::InstallRecord{"g", dir, "1.5", "pc", std::nullopt}));
  EXPECT_TRUE(library::read_marker(dir));
  ASSERT_FALSE(shell_.events().empty());
  EXPECT_EQ(
      shell_.events().front(),
      R"(install-progress {"slug":"g","platform":"pc","done":0,"total":307200,"label":"Downloading…"})");
  // The last report, then the end.
  const std::vector<std::string> events = shell_.events();
  // The next check reads the second to last event, which needs two to exist, hence an assertion
  // that stops the test.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(
      events.end()[-2],
      R"(install-progress {"slug":"g","platform":"pc","done":307200,"total":307200,"label":""})");
  // A match at position 0 means that the text starts with the prefix; the payload is left to a
  // later test.
  EXPECT_EQ(events.back().rfind("install-ended ", 0), 0u);
  EXPECT_TRUE(state_.cancel_flags.keys().empty());
}

TEST_F(InstallCommandsTest, CancelEndsTheInstallWithoutARecord) {
  state_.token.set("tok");
  // Cancelling when no install runs is no error.
  EXPECT_EQ(call(commands::cancel_install, {{"slug", "g"}, {"platform", "pc"}}), "null");
  // The hook runs on the install's own thread, so the flag is set before the install goes on from
  // its first report. It also runs for the final install-ended event, and cancelling must answer
  // null then too.
  shell_.on_emit = [&](const std::string&, const json::Value&) {
    EXPECT_EQ(call(commands::cancel_install, {{"slug", "g"}, {"platform", "pc"}}), "null");
  };
  EXPECT_EQ(install(root_ / "g"), "error: cancelled");
  EXPECT_TRUE(library::read_index(index()).empty());
  EXPECT_TRUE(state_.cancel_flags.keys().empty());
  EXPECT_FALSE(library::read_marker(root_ / "g"));

  // A later install of the key starts with a fresh flag.
  shell_.on_emit = nullptr;
  EXPECT_EQ(install(root_ / "g"), "null");
}

// Commands asked for while an install runs, each on a thread of its own as
// the dispatcher runs it: a second install is refused; an uninstall or a
// verification waits for the install to end, so none of them sees half a game.
TEST_F(InstallCommandsTest, WhileAnInstallRunsASecondIsRefusedAndOthersOfTheGameWaitForIt) {
  state_.token.set("tok");
  const std::string elsewhere = (root_ / "elsewhere").string();
  using Text = std::initializer_list<std::pair<const char*, std::string>>;
  // The list's array lives as long as this variable, so the waiting thread can still read it after
  // the hook has returned.
  const Text game = {{"slug", "g"}, {"platform", "pc"}};
  struct Case {
    Command command;
    std::string after;
  };
  // The order matters: verification leaves the game in place for the next round, while the
  // uninstall removes it, which the checks after the loop rely on.
  const Case cases[] = {{commands::verify_game, R"({"missing":0,"mismatched":0})"},
                        {commands::uninstall_game, "null"}};
  for (const Case& c : cases) {
    std::string second;
    std::string waited = "<none>";
    std::thread waiting;
    shell_.on_emit = [&](const std::string&, const json::Value&) {
      // Only the first event acts. Assigning to a thread that is still joinable would end the
      // process.
      if (waiting.joinable()) return;
      waiting = std::thread([&] { waited = call(c.command, game); });
      // Called from inside the running install, so it has to be refused at once; if it waited, it
      // would wait for its own caller.
      second = install(elsewhere);
      // Another game, or the same game for another platform, goes on.
      EXPECT_EQ(call(commands::cancel_install, {{"slug", "g"}, {"platform", "mac"}}), "null");
    };
    EXPECT_EQ(install(root_ / "g"), "null");
    ASSERT_TRUE(waiting.joinable());
    // The join makes the result safe to read, and it must come before the locals that the thread
    // and the hook refer to go out of scope.
    waiting.join();
    shell_.on_emit = nullptr;
    EXPECT_EQ(second, "error: an install of this game is already running");
    EXPECT_FALSE(sfs::exists(elsewhere));
    // Zero missing and zero mismatched files show that the verification found the whole game.
    EXPECT_EQ(waited, c.after);
  }
  // The uninstall came last: the install it waited for is gone with it.
  EXPECT_FALSE(sfs::exists(root_ / "g"));
  EXPECT_TRUE(library::read_index(index()).empty());
  EXPECT_EQ(install(root_ / "g"), "null");
}

TEST_F(InstallCommandsTest, EndOfAnOlderInstallKeepsTheNewerFlag) {
  state_.token.set("tok");
  Flag newer;
  shell_.on_emit = [&](const std::string&, const json::Value&) {
    // Registers a second flag under the same key once, standing for a newer install that took over
    // while the older one was still running.
    if (!newer) newer = state_.cancel_flags.register_flag(registry_key("g", "pc"));
  };
  EXPECT_EQ(install(root_ / "g"), "null");
  // The older install may remove only its own flag. Had it cleared the key, the cancel below would
  // find nothing to set and the newer install could not be stopped.
  EXPECT_EQ(state_.cancel_flags.keys(), std::vector<std::string>{"g|pc"});
  EXPECT_EQ(call(commands::cancel_install, {{"slug", "g"}, {"platform", "pc"}}), "null");
  EXPECT_TRUE(newer->load());
}

TEST_F(InstallCommandsTest, FailedInstallLeavesTheIndexAlone) {
  state_.token.set("tok");
  devserver::release_store(server_).omit_from_sign("G.exe");
  EXPECT_EQ(install(root_ / "g"), "error: no url");
  // Not even an empty index file is written when the install fails.
  EXPECT_FALSE(sfs::exists(index()));
  EXPECT_TRUE(state_.cancel_flags.keys().empty());
}

// A page loaded while the install ran learns its end from one event, sent once
// the game is free for its next install.
TEST_F(InstallCommandsTest, EveryInstallEndsWithOneEventThatCarriesItsOutcome) {
  state_.token.set("tok");
  const std::string dir = (root_ / "g").string();
  std::vector<std::string> ends;
  bool cancel = false;
  shell_.on_emit = [&](const std::string& event, const json::Value&) {
    if (event == "install-ended") {
      // The shell stores an event before it calls the hook, so the last one stored is the one
      // being sent.
      ends.push_back(shell_.events().back());
      // The claim is already released here, so a page that reacts to the event by installing again
      // is not refused.
      EXPECT_FALSE(state_.installs.running("g|pc"));
    } else if (cancel) {
      (void)call(commands::cancel_install, {{"slug", "g"}, {"platform", "pc"}});
    }
  };
  const std::string end =
      R"(install-ended {"error":%s,"installDir":")" + dir + R"(","platform":"pc","slug":"g"})";
  // Takes the error as JSON text, so null goes in bare and a message brings its own quotes:
  // ended("null") starts with {"error":null.
  auto ended = [&](const std::string& error) {
    std::string e = end;
    return e.replace(e.find("%s"), 2, error);
  };

  EXPECT_EQ(install(dir), "null");
  cancel = true;
  EXPECT_EQ(install(dir), "error: cancelled");
  cancel = false;
  devserver::release_store(server_).omit_from_sign("G.exe");
  EXPECT_EQ(install(dir), "error: no url");
  EXPECT_EQ(ends, (std::vector<std::string>{ended("null"), ended(R"("cancelled")"),
                                            ended(R"("no url")")}));

  // A refused second install is no end of the one that runs.
  ends.clear();
  // Holding the claim stands in for a running install without needing a second thread.
  std::optional<RunningInstalls::Claim> held = state_.installs.claim("g|pc");
  EXPECT_EQ(install(dir), "error: an install of this game is already running");
  EXPECT_TRUE(ends.empty());
  held.reset();

  // A located folder's end names no folder: its files are the member's.
  const std::string missing = (root_ / "nowhere").string();
  const std::string located =
      call(commands::locate_existing, {{"slug", "g"}, {"platform", "pc"}, {"folder", missing}});
  // On success the answer has no error to compare, so the answer is printed if the count is wrong.
  // The expected event drops the 7 characters of "error: " and must carry the same message.
  ASSERT_EQ(ends.size(), 1u) << located;
  EXPECT_EQ(ends[0],
            R"(install-ended {"error":")" + located.substr(7) + R"(","platform":"pc","slug":"g"})");
}

TEST_F(InstallCommandsTest, DiscardDeletesOnlyUnfinishedUnrecordedFolders) {
  EXPECT_EQ(discard(root_ / "missing"), "null");

  sfs::path partial = root_ / "partial";
  sfs::create_directories(partial / "sub");
  std::ofstream(partial / "sub/f.part") << "x";
  EXPECT_EQ(discard(partial), "null");
  EXPECT_FALSE(sfs::exists(partial));

  sfs::path finished = root_ / "finished";
  sfs::create_directories(finished);
  // The marker alone makes the folder count as finished; no index record is written for it.
  ASSERT_TRUE(library::write_marker_p(finished, "g", "1", "pc", {}).ok());
  EXPECT_EQ(discard(finished), "null");
  EXPECT_TRUE(sfs::exists(finished / library::kMarkerFile));

  sfs::path recorded = root_ / "recorded";
  sfs::create_directories(recorded);
  // Here it is the other way round: no marker, only a record. The second discard below spells the
  // path with an extra "." and must still be matched to that record.
  ASSERT_TRUE(library::upsert_index_p(index(), "g", recorded.string(), "1", "pc").ok());
  EXPECT_EQ(discard(recorded), "null");
  EXPECT_EQ(discard(root_ / "." / "recorded"), "null");
  EXPECT_TRUE(sfs::exists(recorded));

  // A link is removed as a link; what it points at stays.
  sfs::path target = root_ / "target";
  sfs::create_directories(target);
  std::ofstream(target / "keep") << "x";
  sfs::create_directory_symlink(target, root_ / "link");
  EXPECT_EQ(discard(root_ / "link"), "null");
  // Asks about the link itself; a plain exists would follow it to the target.
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(root_ / "link")));
  EXPECT_TRUE(sfs::exists(target / "keep"));
}

TEST_F(InstallCommandsTest, DiscardRefusalsAnswerTheirMessage) {
  sfs::path cwd = sfs::current_path();
  sfs::create_directories(root_ / "relative");
  std::ofstream(root_ / "plain-file") << "keep";
  // The working folder moves so that "relative" names a real folder, which would be lost if the
  // refusal failed. It belongs to the whole process and is therefore put back afterwards.
  sfs::current_path(root_);
  const std::string home = home_.string(), data = data_.string();
  const std::pair<std::string, std::string> refused[] = {
      {"/", "refusing to delete the root folder"},
      {home, "refusing to delete " + home + ": it is or holds " + home},
      {data, "refusing to delete " + data + ": it is or holds " + data},
      {home + "/.local", "refusing to delete " + home + "/.local: it is or holds " + data},
      {"relative", "refusing to delete a relative path: relative"},
      // The system's own message.
      {(root_ / "plain-file").string(), "Not a directory"},
  };
  for (const auto& [dir, error] : refused) EXPECT_EQ(discard(dir), "error: " + error) << dir;
  sfs::current_path(cwd);
  EXPECT_TRUE(sfs::exists(data_));
  EXPECT_TRUE(sfs::exists(root_ / "relative"));
  EXPECT_TRUE(sfs::exists(root_ / "plain-file"));

  // A folder the user may not empty.
  sfs::path partial = root_ / "partial";
  sfs::create_directories(partial / "sub");
  std::ofstream(partial / "sub/f.part") << "x";
  // Mode 0500 lacks the write bit, so entries in the folder cannot be removed. Root ignores such
  // bits, hence the unprivileged run; the mode is restored so that the folder can be cleaned up.
  sfs::permissions(partial / "sub", sfs::perms(0500));
  std::string answer = run_unprivileged(root_, [&] { return discard(partial); });
  sfs::permissions(partial / "sub", sfs::perms(0700));
  EXPECT_EQ(answer, "error: Permission denied");
  EXPECT_TRUE(sfs::exists(partial / "sub/f.part"));
}

}  // namespace
}  // namespace bm
