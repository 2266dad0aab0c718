// Play, Running and Stop follow the game's process group, not the start
// script: PC builds whose Linux launcher backgrounds its program and exits,
// whose program leaves a helper, or that `exec`s it; and a game that outlives
// a restart of the launcher. Every step is a member's click in the real window.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "devserver/demo_data.h"
#include "devserver/fileset_releases.h"
#include "devserver/releases.h"
#include "page_steps.h"
#include "platform/proc_stat.h"
#include "scratch_files.h"
#include "service_fixture.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr char kLib[] = "lib/py3-linux-x86_64/";

// How a build's Linux launcher (<Name>.sh) starts the program under lib/.
struct StartScript {
  const char* name;   // of the test
  const char* shape;  // what its script does
  const char* slug;
  std::string body;  // after ROOT=… and NAME=…
  bool helper;       // lib/…/<Name>Helper is started too, and runs on
};

const StartScript kScripts[] = {
    {"Backgrounded", "backgrounds its program and exits", "lantern-keep",
     "\"$ROOT/lib/py3-linux-x86_64/$NAME\" -EO \"$ROOT/$NAME.py\" &\nexit 0\n", false},
    {"LeavingAHelper", "its program leaves a helper", "ember-and-ash",
     "\"$ROOT/lib/py3-linux-x86_64/${NAME}Helper\" &\n"
     "exec \"$ROOT/lib/py3-linux-x86_64/$NAME\" -EO \"$ROOT/$NAME.py\"\n",
     true},
    {"Execed", "execs its program", "thimble-theatre",
     "exec \"$ROOT/lib/py3-linux-x86_64/$NAME\" -EO \"$ROOT/$NAME.py\"\n", false},
};

// The build's files: the Windows program, the launcher script, the real
// program (a small compiled one that notes its start in log.txt and runs
// until it is killed) and, where the script starts one, its helper.
std::vector<devserver::ReleaseFile> build_files(const StartScript& s) {
  const std::string exe = devserver::demo_exe_name(s.slug);
  const std::string name = exe.substr(0, exe.size() - 4);
  std::vector<devserver::ReleaseFile> files = {
      devserver::file_from_content(exe, devserver::demo_windows_program(s.slug)),
      devserver::file_from_content(
          name + ".sh", "#!/bin/sh\nROOT=$(dirname \"$0\")\nNAME=" + name + "\n" + s.body),
      devserver::file_from_content(name + ".py", "# run by the program\n"),
      devserver::file_from_content(kLib + name, devserver::demo_pc_program()),
  };
  if (s.helper)
    files.push_back(
        devserver::file_from_content(kLib + name + "Helper", devserver::demo_pc_program()));
  return files;
}

bool runs(pid_t pid) {
  const std::optional<ProcStat> stat = read_proc_stat(pid);
  return stat && !stat->ended();
}

// The processes of the game that have started so far, from its log lines
// ("started <pid> <args>"); the game's program is the one started with "-EO".
std::vector<pid_t> started(const fs::path& folder, pid_t* program = nullptr) {
  std::vector<pid_t> out;
  std::istringstream lines(read(folder / "log.txt"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string word;
    pid_t pid = 0;
    if (!(in >> word >> pid) || word != "started") continue;
    out.push_back(pid);
    if (program && line.find(" -EO ") != std::string::npos) *program = pid;
  }
  return out;
}

class E2eGameGroup : public SignedInTest {
 protected:
  E2eGameGroup() : SignedInTest({.reload = true}) {}
  void before_start() override {
    for (const StartScript& s : kScripts) {
      devserver::release_store(service_).put(devserver::fileset_release(
          s.slug, "pc", {devserver::find_demo_game(s.slug)->version}, 0, build_files(s)));
    }
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SignedInTest::SetUp());
    ASSERT_OK(app_->listen("game-exited"));
  }
  // No game may outlive the test: it would hold the test's output open.
  void TearDown() override {
    for (const pid_t pid : seen_) {
      if (const std::optional<ProcStat> stat = read_proc_stat(pid); stat && !stat->ended())
        ::kill(-stat->group, SIGKILL);
    }
  }

  fs::path folder(const char* slug) const {
    return fs::path(app_->home()) / "BrindlemothGames" / slug / "pc";
  }
  void open_detail(const char* slug) {
    const std::string card = std::string(".cv[data-slug=\"") + slug + "\"] .cv-art";
    ASSERT_OK(app_->click(".sidebar .nav-item[data-nav=\"browse\"]"));
    ASSERT_OK(app_->wait_until(shown(card)));
    ASSERT_OK(app_->click(card));
    ASSERT_OK(app_->wait_until(shown(".detail-title") + "?.innerText === " +
                               js_string(devserver::find_demo_game(slug)->title)));
  }
  void expect_primary(const std::string& label) {
    const Status st =
        app_->wait_until(shown("#detail-primary-btn") + "?.innerText === " + js_string(label));
    if (!st.ok()) (void)app_->screenshot("game-group-failed");
    EXPECT_TRUE(st.ok()) << "the primary button never read " << label;
  }
  std::string badge() {
    Result<json::Value> v =
        app_->script("return document.querySelector('.badge-playing')?.innerText ?? '';");
    return v.ok() ? v->as_string() : "error: " + v.error();
  }
  bool prompt_shown() {
    Result<json::Value> v = app_->script("return !!document.querySelector('.rate-overlay');");
    return v.ok() && v->dump() == "true";
  }
  // Waits until `count` processes of the game have noted their start (up to 15 s).
  std::vector<pid_t> wait_started(const fs::path& dir, size_t count) {
    std::vector<pid_t> pids;
    for (int i = 0; i < 300 && pids.size() < count; ++i) {
      pids = started(dir);
      if (pids.size() < count) std::this_thread::sleep_for(milliseconds(50));
    }
    seen_.insert(pids.begin(), pids.end());
    return pids;
  }
  // Waits until a running record names `pid` (up to 15 s).
  bool recorded(pid_t pid) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) return false;
    const fs::path records = fs::path(runtime) / app_->app_id() / "running-games";
    const std::string mark = "\"pid\":" + std::to_string(pid) + ",";
    for (int i = 0; i < 300; ++i) {
      std::error_code ec;
      for (const auto& e : fs::recursive_directory_iterator(records, ec))
        if (e.is_regular_file() && read(e.path()).find(mark) != std::string::npos) return true;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }
  void expect_running(const char* slug) {
    expect_primary("■ Stop");
    EXPECT_EQ(badge(), "● Running");
    EXPECT_EQ(app_->invoke("running_games").value.dump(), std::string("[\"") + slug + "|pc\"]");
    EXPECT_FALSE(prompt_shown());
    EXPECT_EQ(app_->events("game-exited").size(), exits_);
  }
  // Stop, then every process of the game is gone before the page offers a rating.
  void stop_and_expect_all_ended(const std::vector<pid_t>& pids) {
    ASSERT_OK(app_->click("#detail-primary-bar-btn"));
    ASSERT_OK(app_->wait_until(shown(".rate-overlay.show .rate-dismiss"), 20000));
    for (const pid_t pid : pids) EXPECT_FALSE(runs(pid)) << pid << " outlived the stop";
    expect_primary("▶ Play");
    EXPECT_EQ(badge(), "");
    EXPECT_EQ(app_->invoke("running_games").value.dump(), "[]");
    EXPECT_EQ(app_->events("game-exited").size(), exits_ + 1);
  }

  LaunchOptions launch_options() const override {
    LaunchOptions launch = options();
    launch.keep_log = keep_log_;
    return launch;
  }

  bool keep_log_ = false;  // set before SetUp to read the program's standard error
  std::set<pid_t> seen_;
  size_t exits_ = 0;  // game-exited events before the current game started
};

// One launcher per start script, so each runs in a test of its own.
class E2eGameGroupScript : public E2eGameGroup,
                           public ::testing::WithParamInterface<StartScript> {};

TEST_P(E2eGameGroupScript, RunningAndStopFollowEveryProcessOfTheGame) {
  const StartScript& s = GetParam();
  ASSERT_NO_FATAL_FAILURE(open_detail(s.slug));
  ASSERT_OK(app_->click("#detail-primary-btn"));  // ⬇ Install
  expect_primary("▶ Play");

  ASSERT_OK(app_->click("#detail-primary-btn"));
  expect_running(s.slug);
  const std::vector<pid_t> pids = wait_started(folder(s.slug), s.helper ? 2 : 1);
  ASSERT_EQ(pids.size(), s.helper ? 2u : 1u) << read(folder(s.slug) / "log.txt");
  pid_t program = 0;
  (void)started(folder(s.slug), &program);
  const std::optional<ProcStat> stat = read_proc_stat(program);
  ASSERT_TRUE(stat);
  if (s.helper) {
    // The member quits the game; its helper runs on.
    ::kill(program, SIGTERM);
    for (int i = 0; i < 200 && runs(program); ++i) std::this_thread::sleep_for(milliseconds(50));
    ASSERT_FALSE(runs(program));
    for (const pid_t pid : pids) EXPECT_TRUE(pid == program || runs(pid));
  }
  // Well after the script (or the program) has ended, the group is the game.
  std::this_thread::sleep_for(milliseconds(2500));
  if (stat->group != program) {
    EXPECT_FALSE(runs(stat->group)) << "the start script has ended";
  }
  expect_running(s.slug);
  ASSERT_OK(app_->screenshot(std::string("game-group-running-") + s.slug));

  ASSERT_NO_FATAL_FAILURE(stop_and_expect_all_ended(pids));
  ASSERT_OK(app_->screenshot(std::string("game-group-stopped-") + s.slug));
}

INSTANTIATE_TEST_SUITE_P(StartScripts, E2eGameGroupScript, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<StartScript>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(E2eGameGroup, AGameThatOutlivesTheLauncherIsFoundRunningAfterARestart) {
  const StartScript& s = kScripts[0];  // its script has ended: only the group tells
  ASSERT_NO_FATAL_FAILURE(open_detail(s.slug));
  ASSERT_OK(app_->click("#detail-primary-btn"));
  expect_primary("▶ Play");
  ASSERT_OK(app_->click("#detail-primary-btn"));
  expect_running(s.slug);
  const std::vector<pid_t> pids = wait_started(folder(s.slug), 1);
  ASSERT_EQ(pids.size(), 1u);

  // The record names the game's program once the watcher has seen its script end;
  // a launcher closed before that could not tell the group from another's.
  ASSERT_TRUE(recorded(pids[0])) << "the running record never named the game's program";
  ASSERT_OK(app_->restart());  // the window closes; the game runs on
  ASSERT_OK(app_->wait_until(shown(".app-shell")));
  ASSERT_TRUE(runs(pids[0])) << "closing the launcher ended the game";
  ASSERT_OK(app_->listen("game-exited"));
  exits_ = 0;
  ASSERT_NO_FATAL_FAILURE(open_detail(s.slug));
  expect_running(s.slug);
  ASSERT_OK(app_->screenshot("game-group-found-after-restart"));
  json::Value args = json::Value::object();
  args.add("slug", s.slug);
  args.add("platform", "pc");
  const Answer again = app_->invoke("launch_game", args.dump());
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, "game is already running");
  EXPECT_EQ(started(folder(s.slug)).size(), 1u) << "a second copy started";

  ASSERT_NO_FATAL_FAILURE(stop_and_expect_all_ended(pids));
}

class E2eGameGroupUnrecorded : public E2eGameGroup {
 protected:
  E2eGameGroupUnrecorded() { keep_log_ = true; }
};

TEST_F(E2eGameGroupUnrecorded, AGameWhoseRecordCannotBeWrittenRunsAndTheMemberIsTold) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(runtime && *runtime);
  const fs::path records = fs::path(runtime) / app_->app_id() / "running-games";
  fs::create_directories(records.parent_path());
  std::ofstream(records) << "a file where the records folder goes";
  const StartScript& s = kScripts[2];
  const std::string title = devserver::find_demo_game(s.slug)->title;
  ASSERT_NO_FATAL_FAILURE(open_detail(s.slug));
  ASSERT_OK(app_->click("#detail-primary-btn"));
  expect_primary("▶ Play");
  ASSERT_OK(app_->click("#detail-primary-btn"));
  const std::vector<pid_t> pids = wait_started(folder(s.slug), 1);
  ASSERT_EQ(pids.size(), 1u) << "the game did not start";

  ASSERT_OK(app_->wait_until(shown(".modal-overlay .modal h3") + "?.innerText === " +
                             js_string(title + " won't be found after a restart")));
  Result<json::Value> body =
      app_->script("return document.querySelector('.modal-overlay .modal-body').innerText;");
  ASSERT_TRUE(body.ok()) << body.error();
  const std::string said = body->as_string();
  EXPECT_NE(said.find("a launcher started again will not find it running"), std::string::npos)
      << said;
  EXPECT_NE(said.find(records.string()), std::string::npos) << said;
  EXPECT_NE(said.find("Not a directory"), std::string::npos) << said;
  EXPECT_NE(app_->log().find(std::string(s.slug) + " (pc): " + said), std::string::npos)
      << app_->log();
  ASSERT_OK(app_->screenshot("game-group-unrecorded"));

  ASSERT_OK(app_->click(".modal-overlay .modal-close"));
  expect_running(s.slug);
  ASSERT_NO_FATAL_FAILURE(stop_and_expect_all_ended(pids));
  fs::remove(records);
}

}  // namespace
}  // namespace bm::e2e
