// What a member reads when the file system stops an install: every mode names
// the step that failed, the file or folder it failed on, and the system's reason.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "devserver/archive_releases.h"
#include "engine/install_driver.h"
#include "engine/sync_testing.h"
#include "library/folder_files.h"
#include "platform/file_size_limit_for_test.h"
#include "platform/unprivileged_for_test.h"

namespace bm::engine {
namespace {

namespace fs = std::filesystem;
using devserver::ReleaseFile;

// Prepares folders with the test's own rights and installs without root's, because root would
// write into a read-only folder and the expected errors would not occur.
class InstallFailureTest : public testing::JobFixture {
 protected:
  // The mode is chosen by the manifest's `distribution`, so the release just published is copied,
  // given that text and stored again.
  void publish_as(const std::string& distribution, std::vector<ReleaseFile> files) {
    publish(std::move(files), "2.0");
    devserver::Release r = *store().find("game", "pc");
    r.distribution = distribution;
    store().put(r);
  }

  // An archive release of `tree`, zipped once: each zipping stamps its own times.
  static devserver::Release archive_of(const std::vector<devserver::TreeEntry>& tree) {
    std::string error;
    std::optional<std::string> zip = devserver::zip_tree(tree, &error);
    EXPECT_TRUE(zip) << error;
    return devserver::archive_release("game", "pc", "2.0", zip.value_or(""));
  }

  // Installs into `dir` as a user without root's rights; answers "ok" or the error text.
  std::string install_unprivileged(const fs::path& dir, std::optional<rlim_t> size_limit) {
    return run_unprivileged(folder_.root(), [&] {
      // Optional because most cases set no limit. It is created inside the callback and ends with
      // it, so it covers the install and not the preparation.
      std::optional<FileSizeLimitForTest> limit;
      if (size_limit) limit.emplace(*size_limit);
      // Goes through install_game, so the creation of the install folder is tested along with the
      // modes.
      InstallRequest request{server_.api(""), kToken, "game", "pc", dir.string()};
      Result<std::string> r = install_game(request, cancel_, progress_fn_);
      return r.ok() ? std::string("ok") : r.error();
    });
  }
};

// The cases share one test folder but install into different subfolders, so what one leaves
// read-only does not disturb the next.
TEST_F(InstallFailureTest, EachFileSystemFailureNamesItsStepAndPlace) {
  const ReleaseFile exe = devserver::file_from_content("Game.exe", std::string(4096, 'x'));
  const ReleaseFile script = devserver::file_from_content("game/script.rpy", "label start:\n");
  const ReleaseFile data = devserver::file_from_content("data/a.bin", "abc");
  const std::string state = library::kStateFile;
  // Used both as the published release and as the file laid in place for "a2". Zipping again would
  // give other bytes, and the file in place would no longer match the manifest's hash.
  const devserver::Release zipped = archive_of({{"Game.exe", "#!/bin/sh\n"}});
  const ReleaseFile& archive = zipped.files.front();
  auto publish_archive = [&] { store().put(zipped); };
  struct Case {
    const char* what;
    std::function<void()> publish;
    std::string dir;                               // below the test's folder
    std::function<void(const fs::path&)> prepare;  // of the test's folder, as root
    std::string want;                              // "{root}" is the test's folder
    std::optional<rlim_t> size_limit = std::nullopt;
  };
  // 0555 still lets the install list and enter the folder, but not create, rename or remove
  // anything in it.
  auto read_only = [](const fs::path& p) {
    fs::create_directories(p);
    fs::permissions(p, fs::perms(0555));
  };
  // In the first case "games" is the read-only folder, yet the message names the whole folder that
  // was asked for. In "f2" the limit of 1000 bytes stops a file of 4096, which the system reports
  // as "File too large". In "f3" a folder that is not empty already has the program's name, so the
  // finished download cannot be renamed to it.
  const Case cases[] = {
      {"the games folder cannot be written", [&] { publish_as("file", {exe}); },
       "games/lantern-keep/pc", [&](const fs::path& r) { read_only(r / "games"); },
       "Cannot create {root}/games/lantern-keep/pc: Permission denied"},
      {"file: the download cannot be created", [&] { publish_as("file", {exe}); }, "f1",
       [&](const fs::path& r) { read_only(r / "f1"); },
       "Cannot create {root}/f1/Game.exe.part: Permission denied"},
      {"file: the download cannot be written", [&] { publish_as("file", {exe}); }, "f2",
       [](const fs::path&) {}, "Cannot write {root}/f2/Game.exe.part: File too large", 1000},
      {"file: the download cannot take its name", [&] { publish_as("file", {exe}); }, "f3",
       [](const fs::path& r) { fs::create_directories(r / "f3/Game.exe/sub"); },
       "Cannot rename {root}/f3/Game.exe.part to {root}/f3/Game.exe: Is a directory"},
      {"file: the state file cannot be written", [&] { publish_as("file", {exe}); }, "f4",
       [&](const fs::path& r) {
         // The program is already there with the release's content, so nothing is downloaded and
         // the state file is the first thing the install tries to write.
         fs::create_directories(r / "f4");
         std::ofstream(r / "f4/Game.exe") << exe.content;
         fs::permissions(r / "f4", fs::perms(0555));
       },
       "Cannot write {root}/f4/" + state + ": Permission denied"},
      {"archive: the download cannot be created", publish_archive, "a1",
       [&](const fs::path& r) { read_only(r / "a1"); },
       "Cannot create {root}/a1/" + archive.path + ".part: Permission denied"},
      {"archive: a member cannot be created", publish_archive, "a2",
       [&](const fs::path& r) {
         // With the complete archive in place there is no download to fail, and extracting the
         // first member is the step that meets the read-only folder.
         fs::create_directories(r / "a2");
         std::ofstream(r / "a2" / archive.path) << archive.content;
         fs::permissions(r / "a2", fs::perms(0555));
       },
       "Cannot create {root}/a2/Game.exe: Permission denied"},
      {"file set: a download cannot be created", [&] { publish_as("sync", {script}); }, "s1",
       [&](const fs::path& r) { read_only(r / "s1/game"); },
       "Cannot create {root}/s1/game/script.rpy.part: Permission denied"},
      {"file set: a folder cannot be created", [&] { publish_as("sync", {data}); }, "s2",
       [&](const fs::path& r) { read_only(r / "s2"); },
       "Cannot create {root}/s2/data: Permission denied"},
      {"file set: the final state file cannot be written", [&] { publish_as("sync", {data}); },
       "s3",
       [&](const fs::path& r) {
         // File and state file already match the release, so the run has nothing to fetch and gets
         // as far as its final state file.
         fs::create_directories(r / "s3/data");
         std::ofstream(r / "s3/data/a.bin") << data.content;
         // A failed ASSERT leaves just this lambda; the loop would still go on to install.
         ASSERT_TRUE(library::write_state(
                         r / "s3", {FileEntry{data.path, data.size, data.sha256, std::nullopt}})
                         .ok());
         fs::permissions(r / "s3", fs::perms(0555));
       },
       "Cannot write {root}/s3/" + state + ": Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.publish();
    c.prepare(folder_.root());
    std::string want = c.want;
    // Replaces the 6 characters of "{root}" until none is left, since the rename message holds the
    // placeholder twice.
    for (size_t at; (at = want.find("{root}")) != std::string::npos;)
      want.replace(at, 6, folder_.root().string());
    EXPECT_EQ(install_unprivileged(folder_ / c.dir, c.size_limit), want);
  }
}

}  // namespace
}  // namespace bm::engine
