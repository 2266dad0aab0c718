// PC builds in the layout a Ren'Py PC build has (the Windows program, the
// Linux launcher script beside it, which `exec`s the real program under
// lib/py3-linux-x86_64/), called from the page as the interface calls it:
// whatever road put the build on disk, Play starts that program once and
// Stop ends it; links that lead out of the folder start and change nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "devserver/archive_releases.h"
#include "devserver/demo_data.h"
#include "devserver/fileset_releases.h"
#include "devserver/releases.h"
#include "launcher_fixture.h"
#include "platform/file_mode_for_test.h"
#include "platform/proc_stat.h"
#include "platform/sha256.h"
#include "scratch_files.h"
#include "service_fixture.h"
#include "sign_in.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;

// Ends in a slash because it is joined to file names by plain string concatenation.
constexpr char kProgramDir[] = "lib/py3-linux-x86_64/";

// Arguments for a command on the PC build of `slug`. One extra field is added when `key` is given;
// an empty `key` leaves it out, whatever `value` holds.
std::string args(const std::string& slug, const std::string& key = "",
                 const std::string& value = "") {
  json::Value a = json::Value::object();
  a.add("slug", slug);
  a.add("platform", "pc");
  if (!key.empty()) a.add(key, value);
  return a.dump();
}

// The lines of the program's log once it holds `lines` of them (up to 15 s).
std::vector<std::string> log_lines(const fs::path& log, size_t lines) {
  std::vector<std::string> out;
  for (int i = 0; i < 300; ++i) {
    // Each pass reads the whole file again, so the lines of the pass before must go or they would
    // be counted twice. If time runs out, the caller gets what is there and has to check the size.
    out.clear();
    std::istringstream in(read(log));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    if (out.size() >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return out;
}

// The processes of the process group `group`.
std::vector<int> group_members(int group) {
  std::vector<int> out;
  for (const pid_t pid : process_ids()) {
    // A process can vanish between the listing and this read, which then yields no value; such a
    // process is skipped, as is one that has ended but is still listed.
    const std::optional<ProcStat> stat = read_proc_stat(pid);
    if (stat && stat->group == group && !stat->ended()) out.push_back(pid);
  }
  return out;
}

class E2ePcBuild : public SignedInTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base set-up only returns from that function, so it is checked here
    // before `app_` is used.
    ASSERT_NO_FATAL_FAILURE(SignedInTest::SetUp());
    // Listening starts before any game does, so that no exit goes uncounted.
    ASSERT_OK(app_->listen("game-exited"));
  }

 public:
  // What the roads below lay a build out with.
  devserver::ReleaseStore& store() { return devserver::release_store(service_); }
  fs::path games() const { return fs::path(app_->home()) / "Games"; }

  Status install(const std::string& slug, const fs::path& dir) {
    Answer a = app_->invoke("install_game", args(slug, "installDir", dir.string()));
    return a.ok ? Status(Ok()) : Status(Err(a.error));
  }
  Status locate(const std::string& slug, const fs::path& dir) {
    Answer a = app_->invoke("locate_existing", args(slug, "folder", dir.string()));
    return a.ok ? Status(Ok()) : Status(Err(a.error));
  }
  std::string running() {
    Answer a = app_->invoke("running_games");
    // The error text can't equal any expected list, so a failed command shows up in the caller's
    // comparison with its reason.
    return a.ok ? a.value.dump() : "error: " + a.error;
  }
};

// One way of getting a build onto the disk. `lay_out` has to leave it in the given folder, and the
// checks that follow are the same for each road.
struct Road {
  const char* name;
  std::string slug;
  std::string stem;  // of the launch target
  std::function<Status(E2ePcBuild&, const fs::path&)> lay_out;
};

TEST_F(E2ePcBuild, EveryRoadLeavesTheBuildStartableOnceAndStoppable) {
  const Road roads[] = {
      {"file set", "lantern-keep", "LanternKeep",
       [](E2ePcBuild& t, const fs::path& dir) { return t.install("lantern-keep", dir); }},
      {"ZIP written on Windows", "ember-and-ash", "ember-and-ash",
       [](E2ePcBuild& t, const fs::path& dir) -> Status {
         std::string error;
         auto zip = devserver::zip_tree_as_windows(
             devserver::demo_archive_tree("ember-and-ash", "pc"), &error);
         if (!zip) return Err(error);
         t.store().put(devserver::archive_release(
             "ember-and-ash", "pc", devserver::find_demo_game("ember-and-ash")->version, *zip));
         return t.install("ember-and-ash", dir);
       }},
      {"update whose patch rewrites the program", "glasshouse-hearts", "GlasshouseHearts",
       [](E2ePcBuild& t, const fs::path& dir) -> Status {
         // The old version is installed first, because a patch needs the program it starts from on
         // disk.
         BM_TRY(t.install("glasshouse-hearts", dir));
         // This is a copy: the store goes on serving the old release until the changed one is put
         // back.
         devserver::Release next = *t.store().find("glasshouse-hearts", "pc");
         next.version = devserver::next_version(next.version);
         const std::string key = "patches/program-" + next.version + ".zst";
         for (devserver::ReleaseFile& f : next.files) {
           if (f.path != std::string(kProgramDir) + "GlasshouseHearts") continue;
           // Saved before `f` is replaced, since both the patch and the hash that names its
           // starting point are made from the old bytes.
           const std::string old = f.content;
           f = devserver::file_from_content(f.path, old + "\nbuild " + next.version + "\n");
           next.blobs[key] = devserver::zstd_patch(old, f.content);
           f.deltas = {{sha256_hex(old), key, next.blobs[key].size()}};
         }
         t.store().put(std::move(next));
         BM_TRY(t.install("glasshouse-hearts", dir));
         // Installing successfully is not enough, as the whole file could have been fetched
         // instead; the patch itself must have been requested.
         if (t.store().max_in_flight(key) != 1) return Err("the program was not patched");
         return Ok();
       }},
      {"folder located after a copy from a Windows drive", "moth-and-meridian", "MothAndMeridian",
       [](E2ePcBuild& t, const fs::path& dir) {
         for (const devserver::ReleaseFile& f :
              devserver::demo_launch_files("moth-and-meridian", "pc", "MothAndMeridian.exe")) {
           put(dir / f.path, f.content);
           ::chmod((dir / f.path).c_str(), 0644);
         }
         put(dir / "game/script.rpy", "label start:\n    return\n");
         return t.locate("moth-and-meridian", dir);
       }},
  };
  // Counts across all roads, because the events of earlier roads stay in the total: the first road
  // waits for 1 exit, the fourth for 4.
  size_t exits = 0;
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const fs::path dir = games() / road.slug;
    ASSERT_OK(road.lay_out(*this, dir));
    const fs::path program = dir / (kProgramDir + road.stem);
    EXPECT_EQ(mode_of(dir / (road.stem + ".sh")), 0755u);
    EXPECT_EQ(mode_of(program), 0755u);
    EXPECT_EQ(mode_of(dir / (road.stem + ".py")), 0644u);   // neither a program nor a script
    EXPECT_EQ(mode_of(dir / (road.stem + ".exe")), 0644u);  // a Windows program stays as it is

    Answer a = app_->invoke("launch_game", args(road.slug));
    ASSERT_TRUE(a.ok) << a.error;
    // The launch can answer before the program has written anything, so the log is polled.
    const std::vector<std::string> started = log_lines(dir / "log.txt", 1);
    ASSERT_EQ(started.size(), 1u) << "the program never ran";
    // The line reads "started", the pid, the flags and the script's path; the pid serves the
    // process checks below.
    std::istringstream line(started[0]);
    std::string word, flags, script;
    int pid = 0;
    line >> word >> pid >> flags >> script;
    EXPECT_EQ(word + " " + flags + " " + script,
              "started -EO " + (dir / (road.stem + ".py")).string());
    std::error_code ec;
    // Shows that the process is the build's own program and not a shell still running the script.
    // The link holds a resolved path, hence `canonical`.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec),
              fs::canonical(program));
    EXPECT_EQ(running(), "[\"" + road.slug + "|pc\"]");

    a = app_->invoke("launch_game", args(road.slug));
    EXPECT_EQ(a.error, "game is already running");

    ASSERT_TRUE(app_->invoke("stop_game", args(road.slug)).ok);
    ASSERT_EQ(app_->wait_for_events("game-exited", ++exits).size(), exits);
    EXPECT_EQ(running(), "[]");
    // The pid doubles as the group's number: `exec` keeps the script's pid, so children left
    // behind in the group it leads would be found here.
    EXPECT_EQ(group_members(pid), std::vector<int>{}) << "the game's group outlived its stop";
    EXPECT_EQ(log_lines(dir / "log.txt", 1).size(), 1u) << "started more than once";
  }
}

TEST_F(E2ePcBuild, LinksOutOfTheFolderAreNeitherRunNorChanged) {
  const fs::path outside = fs::path(app_->home()) / "elsewhere";
  // If either linked file is ever run, it leaves a file named `ran` behind, which the end of the
  // test looks for.
  const std::string script = "#!/bin/sh\ntouch '" + (outside / "ran").string() + "'\n";
  put(outside / "run.sh", script);
  put(outside / "run.exe", script);
  put(outside / "lib/py3-linux-x86_64/MothAndMeridian", devserver::demo_pc_program());
  for (const char* f : {"run.sh", "run.exe", "lib/py3-linux-x86_64/MothAndMeridian"})
    ::chmod((outside / f).c_str(), 0644);

  const fs::path dir = games() / "linked";
  put(dir / "MothAndMeridian.exe", devserver::demo_windows_program("moth-and-meridian"));
  fs::create_symlink(outside / "run.sh", dir / "MothAndMeridian.sh");
  fs::create_symlink(outside / "lib", dir / "lib");
  // Locating the folder succeeds despite its links; the refusal is expected at launch.
  ASSERT_OK(locate("moth-and-meridian", dir));

  Answer a = app_->invoke("launch_game", args("moth-and-meridian"));
  EXPECT_EQ(a.error, "MothAndMeridian.sh leads outside the game folder");

  // With the script link gone, the launch has to turn to the Windows program, which is now a link
  // out of the folder too.
  fs::remove(dir / "MothAndMeridian.sh");
  fs::remove(dir / "MothAndMeridian.exe");
  fs::create_symlink(outside / "run.exe", dir / "MothAndMeridian.exe");
  a = app_->invoke("launch_game", args("moth-and-meridian"));
  EXPECT_EQ(a.error, "MothAndMeridian.exe leads outside the game folder");

  EXPECT_EQ(running(), "[]");
  EXPECT_FALSE(fs::exists(outside / "ran"));
  // The outside files began as 0644, so an execute bit set through a link, by locating or by
  // launching, would show here.
  for (const char* f : {"run.sh", "run.exe", "lib/py3-linux-x86_64/MothAndMeridian"})
    EXPECT_EQ(mode_of(outside / f), 0644u) << f;
}

}  // namespace
}  // namespace bm::e2e
