// A "pc" build's programs are executable from the moment they take their
// final names, whichever road brings them and wherever a run stops: nothing
// waits for the walk at the end of an install.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devserver/archive_releases.h"
#include "engine/install_archive.h"
#include "engine/install_file.h"
#include "engine/sync_install.h"
#include "engine/sync_testing.h"
#include "library/folder_files.h"
#include "platform/file_mode_for_test.h"
#include "platform/process.h"
#include "platform/sha256.h"

extern char** environ;

namespace bm::engine {
namespace {

namespace fs = std::filesystem;
using devserver::file_from_content;
using devserver::TreeEntry;
using testing::JobFixture;
using testing::random_bytes;
using testing::zstd_cli_patch;

// Serves both as the path in the manifest and as the path below the install folder, so the tests
// look for the landed file under the same name.
constexpr char kProgram[] = "lib/py3-linux-x86_64/Game";
constexpr char kLauncher[] = "Game.sh";
constexpr char kData[] = "game/archive.rpa";
constexpr char kLauncherScript[] =
    "#!/bin/sh\nexec \"$(dirname \"$0\")/lib/py3-linux-x86_64/Game\"\n";

// The demo's real Linux program as build `n` ships it: bytes after the end of
// an ELF file leave it runnable.
std::string program_of_build(int n) {
  // Each n gives other bytes and so another digest, which tells build 2's program from build 1's
  // at the same path.
  return devserver::demo_pc_program() + "\n-- build " + std::to_string(n) + " --\n";
}

// One execute bit is enough, whoever it is for: 0640 & 0111 is 0, while 0100 & 0111 is not.
bool executable(uint32_t mode) { return (mode & 0111) != 0; }

// A file that cannot be opened reads as empty, so starts() can poll for a log that does not exist
// yet.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts the program as a launch does and waits for the note it writes on
// start in its working folder.
::testing::AssertionResult starts(const fs::path& program, const fs::path& working_dir) {
  // A log left by an earlier start in the same folder would count as this one's, so the tests
  // empty the folder between cases.
  auto child = spawn_process(program, {"-EO", "Game.py"}, working_dir);
  if (!child.ok()) return ::testing::AssertionFailure() << program << ": " << child.error();
  const fs::path log = working_dir / "log.txt";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (read_all(log).find("started") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above also ends at the deadline, so the log is read once more to decide which it was.
  const bool started = read_all(log).find("started") != std::string::npos;
  (void)(*child)->kill();
  // Waits until the killed process is gone, or asking for it fails, before the caller empties the
  // folder it ran in.
  for (Result<bool> gone = false; gone.ok() && !*gone; gone = (*child)->try_wait())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!started) return ::testing::AssertionFailure() << program << " never noted its start";
  return ::testing::AssertionSuccess();
}

class ProgramsLandExecutable : public JobFixture {
 public:
  // A file set of the program, its launcher and a data file.
  Manifest publish_build(int n, size_t data_size, bool patch_from_before = false) {
    // The program goes first in the list: the kill test takes its digest from files[0].
    devserver::ReleaseFile program = file_from_content(kProgram, program_of_build(n));
    std::map<std::string, std::string> blobs;
    if (patch_from_before) {
      // The patch applies only where the folder's list records build n-1's program, so that build
      // must be installed first. The delta names its blob by the key used in `blobs`.
      program.deltas = {{sha256_hex(program_of_build(n - 1)), "patches/Game.zst", 0}};
      blobs["patches/Game.zst"] = zstd_cli_patch(program_of_build(n - 1), program_of_build(n));
    }
    return publish({program, file_from_content(kLauncher, kLauncherScript),
                    file_from_content(kData, random_bytes(data_size, n))},
                   std::to_string(n), blobs);
  }

  Manifest publish_archive(const std::string& zip) {
    devserver::Release r = devserver::archive_release("game", "pc", "2", zip);
    // The manifest copies path, size and digest out of the release here, because the put below
    // moves the release away.
    const devserver::ReleaseFile& f = r.files.front();
    Manifest m{"game", "2", "pc", "archive", {FileEntry{f.path, f.size, f.sha256, {}}}};
    store().put(std::move(r));
    return m;
  }

  Manifest publish_single(const std::string& path, const std::string& content) {
    Manifest m = publish({file_from_content(path, content)}, "2");
    m.distribution = "file";
    // The store's release is copied, changed and put back, so that it and the manifest name the
    // same distribution.
    devserver::Release r = *store().find("game", "pc");
    r.distribution = "file";
    store().put(r);
    return m;
  }

  // With the bundle answered by a 500, a first install falls back to the per-file road; a failure
  // other than a cancellation does not end install_sync.
  void refuse_bundle() { devserver::set_bundle_knob(server_, testing::refusing(500)); }
};

// Each road is taken by its mode alone, without the driver and so without
// its walk at the end: what is executable afterwards was made so on landing.
TEST_F(ProgramsLandExecutable, EveryRoadLandsAPcBuildsProgramsExecutable) {
  // No entry has an execute bit (0640, 0600, 0644), so one found after an archive install cannot
  // have been copied from the archive.
  const std::vector<TreeEntry> tree = {{kProgram, program_of_build(2), 0640},
                                       {kLauncher, kLauncherScript, 0600},
                                       {"Game.exe", "MZ\x90", 0644},
                                       {kData, "data", 0644}};
  std::string error;
  const std::optional<std::string> with_modes = devserver::zip_tree(tree, &error);
  ASSERT_TRUE(with_modes) << error;
  const std::optional<std::string> as_windows = devserver::zip_tree_as_windows(tree, &error);
  ASSERT_TRUE(as_windows) << error;

  // `run` publishes and installs only when the loop calls it, since the cases share one server and
  // one folder and each needs its own release there.
  struct Case {
    const char* name;
    std::function<Result<std::string>()> run;
    std::vector<std::pair<std::string, bool>> executable;  // path, whether it must be
  };
  // The data file must stay without execute bits, which catches a landing that marks every file.
  const std::vector<std::pair<std::string, bool>> file_set = {
      {kProgram, true}, {kLauncher, true}, {kData, false}};
  const Case cases[] = {
      {"downloads",
       [&] {
         refuse_bundle();
         return install_sync(job(publish_build(2, 1000)));
       },
       file_set},
      {"bundle", [&] { return install_sync(job(publish_build(2, 1000))); }, file_set},
      {"patch",
       [&]() -> Result<std::string> {
         // Without the bundle, build 1 comes file by file; the second install then finds a
         // recorded list and looks for a patch from that content.
         refuse_bundle();
         Result<std::string> first = install_sync(job(publish_build(1, 1000)));
         if (!first.ok()) return first;
         // What the patched program has comes from its landing, not from build 1.
         fs::permissions(folder_ / kProgram, fs::perms(0644));
         return install_sync(job(publish_build(2, 1000, /*patch_from_before=*/true)));
       },
       file_set},
      {"archive with modes",
       [&] { return install_archive(job(publish_archive(*with_modes))); },
       {{kProgram, true}, {kLauncher, true}, {"Game.exe", false}, {kData, false}}},
      {"archive as Windows writes one",
       [&] { return install_archive(job(publish_archive(*as_windows))); },
       {{kProgram, true}, {kLauncher, true}, {"Game.exe", false}, {kData, false}}},
      {"single file",
       [&] { return install_file(job(publish_single("Game.AppImage", program_of_build(2)))); },
       {{"Game.AppImage", true}}},
      {"another platform",
       [&] {
         // The same bytes for a platform other than "pc" must land without execute bits. Release,
         // manifest and job are all changed so that they agree.
         Manifest m = publish_build(2, 1000);
         devserver::Release r = *store().find("game", "pc");
         r.platform = m.platform = "android";
         store().put(r);
         InstallJob other = job(m);
         other.platform = "android";
         return install_sync(other);
       },
       {{kProgram, false}, {kLauncher, false}, {kData, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> installed = c.run();
    // A failed install ends the whole test here, since the checks below need its files.
    ASSERT_TRUE(installed.ok()) << installed.error();
    for (const auto& [path, must] : c.executable)
      EXPECT_EQ(executable(mode_of(folder_ / path)), must)
          << path << " " << std::oct << mode_of(folder_ / path);
    // The first path of each list is a real program, so it is also started, except where the case
    // expects it not to be executable.
    if (c.executable.front().second) {
      EXPECT_TRUE(starts(folder_ / c.executable.front().first, folder_.root()));
    }
    // Undoes a refusal before the next case, as "bundle" comes right after "downloads" and needs
    // it answered. The emptied folder makes the next case a first install again.
    devserver::set_bundle_knob(server_, {});
    for (const fs::directory_entry& e : fs::directory_iterator(folder_.root()))
      fs::remove_all(e.path());
  }
}

// The update runs in a child process, killed once the program has landed
// while another file of the same update is still on its way.
constexpr char kChildApi[] = "BM_PROGRAMS_CHILD_API";
constexpr char kChildFolder[] = "BM_PROGRAMS_CHILD_FOLDER";

// In an ordinary run the two variables are absent and this test skips itself; start_child sets
// them and filters for this test alone.
TEST(ProgramsLandExecutableChild, InstallsUntilKilled) {
  const char* api = std::getenv(kChildApi);
  const char* folder = std::getenv(kChildFolder);
  if (!api || !folder) GTEST_SKIP() << "run by ProgramsLandExecutable.KilledUpdate...";
  // Never set, so only the kill or the end of the install stops the child. The parent judges by
  // the folder, not by the result.
  CancelFlag cancel{false};
  ProgressFn ignore = [](const ProgressUpdate&) {};
  (void)install_game({api, JobFixture::kToken, "game", "pc", folder}, cancel, ignore);
}

// Runs this same test binary again as a separate process, which can be killed without ending the
// test. Returns 0 when it cannot be started.
pid_t start_child(const std::string& api, const fs::path& folder) {
  std::string exe = fs::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=ProgramsLandExecutableChild.InstallsUntilKilled";
  // These come before the inherited variables, so that a lookup meets them first.
  std::vector<std::string> env = {std::string(kChildApi) + "=" + api,
                                  std::string(kChildFolder) + "=" + folder.string()};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
  std::vector<char*> envp;
  // Pointers are taken only once `env` is complete: growing it further could move the strings and
  // leave them dangling.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return 0;
  return child;
}

TEST_F(ProgramsLandExecutable, KilledUpdateLeavesItsLandedProgramStartable) {
  enum class Road { kDownload, kPatch, kBundle };
  const struct {
    const char* name;
    Road road;
  } cases[] = {{"download", Road::kDownload}, {"patch", Road::kPatch}, {"bundle", Road::kBundle}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared with the store's knob, and closed until the child is dead, so the data file cannot
    // finish before the kill.
    auto held = std::make_shared<devserver::Gate>();
    // The bundle is for a first install; the other roads update build 1.
    if (c.road != Road::kBundle) {
      refuse_bundle();
      ASSERT_TRUE(install_sync(job(publish_build(1, 1000))).ok());
    } else {
      devserver::BundleKnob stall;  // the program arrives, then the stream stalls
      stall.piece_delay_ms = 200;
      stall.cut_after = 2 * 256 * 1024;
      stall.hold = true;
      devserver::set_bundle_knob(server_, stall);
    }
    // The data file's 4 << 20 bytes (4 MiB) are far more than the 512 KiB after which the bundle
    // is cut, so that road cannot finish either.
    const Manifest update = publish_build(2, 4 << 20, c.road == Road::kPatch);
    if (c.road != Road::kBundle) {
      devserver::DownloadKnob slow;
      slow.chunk = 1024;
      slow.hold = held;
      // Only the data file is held back; the program downloads or is patched at full speed.
      store().set_knob(kData, slow);
    }

    pid_t child = start_child(server_.api(""), folder_.root());
    ASSERT_GT(child, 0);
    const std::string landed = update.files[0].sha256;
    // True once build 2's program is under its final name: a partial file has another name, build
    // 1's program another digest, and a missing file gives no digest.
    auto program_landed = [&] {
      Result<std::string> digest = sha256_file(folder_ / kProgram);
      return digest.ok() && *digest == landed;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!program_landed() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool in_place = program_landed();
    int status = 0;
    // With WNOHANG, 0 means the child still runs. A child that has ended is reaped by this call,
    // so the second waitpid is only for one that had not.
    const bool still_running = waitpid(child, &status, WNOHANG) == 0;
    kill(child, SIGKILL);
    if (still_running) waitpid(child, &status, 0);
    // Opened before the assertions, which may leave the test early with the download still held.
    held->open();
    ASSERT_TRUE(in_place);
    ASSERT_TRUE(still_running) << "the update ended before it was killed";
    ASSERT_TRUE(WIFSIGNALED(status));
    // The marker is written last: an update cut short still shows "1", a first install shows none,
    // and "2" would mean the run had finished.
    std::optional<library::GameMarker> marker = library::read_marker(folder_.root());
    EXPECT_TRUE(!marker || marker->version == "1") << "the update did not finish";

    // No later run has touched the folder, so this mode is what the landing itself gave.
    EXPECT_TRUE(executable(mode_of(folder_ / kProgram))) << std::oct << mode_of(folder_ / kProgram);
    EXPECT_TRUE(starts(folder_ / kProgram, folder_.root()));

    store().set_knob(kData, {});
    devserver::set_bundle_knob(server_, {});
    for (const fs::directory_entry& e : fs::directory_iterator(folder_.root()))
      fs::remove_all(e.path());
  }
}

}  // namespace
}  // namespace bm::engine
