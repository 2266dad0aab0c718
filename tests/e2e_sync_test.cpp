// A file-set game installed and then updated through the bridge of the real
// window, against the local publisher service, on the home disk and on a games
// drive shared with Windows.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "devserver/dev_server.h"
#include "devserver/install_routes.h"
#include "devserver/releases.h"
#include "devserver/routes.h"
#include "devserver/session_routes.h"
#include "launcher_fixture.h"
#include "library/folder_files.h"
#include "platform/http.h"
#include "platform/remove_tree_for_test.h"
#include "platform/sha256.h"
#include "scratch_files.h"
#include "service/test_keyring.h"
#include "service_fixture.h"
#include "sign_in.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kGame[] = "lantern-keep";  // a demo game released as a file set

TEST(E2eSync, UpdateThroughTheWindowPatchesDownloadsAndRemoves) {
  bm::testing::PrivateKeyring keyring;
  ASSERT_OK(keyring.start());
  devserver::DevServer service{devserver::Options{}};
  devserver::add_all_routes(service);
  ASSERT_TRUE(service.start());
  Launcher app({.service_origin = service.origin(),
                .env = {{"DBUS_SESSION_BUS_ADDRESS", keyring.bus_address()}}});
  ASSERT_OK(app.start());

  sign_in(app, service.origin());

  const std::string dir = app.home() + "/Games/lantern";
  const std::string args = R"({"slug":"lantern-keep","platform":"pc","installDir":")" + dir + "\"}";
  Answer a = app.invoke("install_game", args);
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(fs::exists(dir + "/game/notes-0.9.3.txt"));

  auto bumped =
      http::send(http::Request::post_json(service.origin() + "/dev/bump?game=" + kGame, "{}"));
  ASSERT_TRUE(bumped.ok());
  ASSERT_EQ(bumped->body, R"({"game":"lantern-keep","version":"0.9.4"})");

  ASSERT_OK(app.listen("install-progress"));
  service.clear_requests();
  a = app.invoke("install_game", args);
  ASSERT_TRUE(a.ok) << a.error;

  // Up to one report to start, one for the patch, one per download (two):
  // a newer one replaces one still waiting. The answer comes after them all.
  std::vector<json::Value> events = app.events("install-progress");
  ASSERT_GE(events.size(), 1u);
  ASSERT_LE(events.size(), 4u);
  auto count = [](const json::Value& e, const char* key) {
    return static_cast<uint64_t>(e.find(key)->as_double());
  };
  const std::string total = std::to_string(count(events.back(), "total"));
  EXPECT_EQ(events.back().dump(), R"({"slug":"lantern-keep","platform":"pc","done":)" + total +
                                      R"(,"total":)" + total + R"(,"label":""})");
  for (size_t i = 1; i < events.size(); ++i)
    EXPECT_GT(count(events[i], "done"), count(events[i - 1], "done"));

  bool patched = false, whole_pak = false;
  for (const auto& r : service.requests()) {
    patched |= r.path.find("/patches/data.pak-0.9.3.zst") != std::string::npos;
    whole_pak |= r.path.find("/game/data.pak") != std::string::npos;
    EXPECT_EQ(r.path.find("/bundle"), std::string::npos) << "an update takes no bundle";
  }
  EXPECT_TRUE(patched);
  EXPECT_FALSE(whole_pak);
  EXPECT_FALSE(fs::exists(dir + "/game/notes-0.9.3.txt"));
  EXPECT_TRUE(fs::exists(dir + "/game/notes-0.9.4.txt"));

  a = app.invoke("verify_game", R"({"slug":"lantern-keep","platform":"pc"})");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), R"({"missing":0,"mismatched":0})");
  a = app.invoke("installed_records");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), R"([{"slug":"lantern-keep","installPath":")" + dir +
                                R"(","version":"0.9.4","platform":"pc"}])");
}

// A drive of its own as a member shares one with Windows: a small exFAT image
// mounted through FUSE (by root on a loop device, by a plain user as the file
// itself). It is unmounted, and its image removed, when it goes, whatever the
// test did.
class ExfatDrive {
 public:
  ExfatDrive() {
    std::string scratch = (fs::temp_directory_path() / "bm-exfat-XXXXXX").string();
    if (::mkdtemp(scratch.data())) scratch_ = scratch;
  }
  ~ExfatDrive() {
    const bool unmounted =
        !mounted_ ||
        (::geteuid() == 0 ? run("umount " + quoted(root())) || run("umount -l " + quoted(root()))
                          : run("fusermount3 -u " + quoted(root())) ||
                                run("fusermount3 -u -z " + quoted(root())));
    if (!loop_.empty()) run("losetup -d " + loop_);
    if (unmounted) remove_tree(scratch_);
  }

  // Makes and mounts the drive; the error says what is missing.
  Status mount() {
    if (scratch_.empty()) return Err("no scratch folder for the drive image");
    const fs::path image = scratch_ / "drive.img";
    put(image, "");
    fs::resize_file(image, 32 << 20);
    fs::create_directories(root());
    if (!run(kSbin + "mkfs.exfat -L GAMES " + quoted(image))) return missing("mkfs.exfat");
    std::string device = quoted(image);
    if (::geteuid() == 0) {
      if (!run("losetup --find --show " + quoted(image))) return missing("a loop device");
      loop_ = device = output_.substr(0, output_.find('\n'));
    }
    if (!run(kSbin + "mount.exfat-fuse " + device + " " + quoted(root()))) {
      if (output_.find("allow_other") != std::string::npos) {
        needs_root_ = true;
        return Err(
            "exfat-fuse mounts for every user (allow_other), which FUSE grants a plain "
            "user only where /etc/fuse.conf says user_allow_other: " +
            output_);
      }
      return missing("the FUSE mount");
    }
    mounted_ = true;
    return Ok();
  }

  // Whether `mount` failed only because this plain user may not mount such a drive.
  bool needs_root() const { return needs_root_; }

  fs::path root() const { return scratch_ / "mnt"; }

 private:
  static std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

  // Runs `command`, keeping what it printed in `output_`.
  bool run(const std::string& command) {
    const fs::path log = scratch_ / "command.log";
    const bool ok = std::system((command + " >" + quoted(log) + " 2>&1").c_str()) == 0;
    output_ = read(log);
    while (!output_.empty() && std::isspace(static_cast<unsigned char>(output_.back())))
      output_.pop_back();
    last_ = command;
    return ok;
  }

  Status missing(const std::string& what) const {
    return Err("cannot make an exFAT games drive: " + what + " failed (" + last_ + ": " + output_ +
               "); it needs /dev/fuse (root also /dev/loop-control) and the exfatprogs and "
               "exfat-fuse packages that ./run setup installs");
  }

  // The tools lie in /usr/sbin, which a plain user's PATH may not name.
  inline static const std::string kSbin = "PATH=\"$PATH:/usr/sbin:/sbin\" ";

  fs::path scratch_;
  std::string loop_;
  std::string output_;
  std::string last_ = "(none)";
  bool mounted_ = false;
  bool needs_root_ = false;
};

class E2eSyncDrive : public SignedInTest {
 protected:
  // A PC build as a developer on Windows ships it: the launch files, and the
  // archives that one release spells in one case and the next in another.
  devserver::Release pc_build(const std::string& version,
                              const std::vector<std::pair<std::string, std::string>>& game) {
    devserver::Release r;
    r.slug = kGame;
    r.version = version;
    r.distribution = "sync";
    r.files = devserver::demo_launch_files(kGame, "pc", "LanternKeep.exe");
    for (const auto& [path, content] : game)
      r.files.push_back(devserver::file_from_content(path, content));
    return r;
  }

  Status install(const fs::path& dir) {
    const std::string args =
        R"({"slug":"lantern-keep","platform":"pc","installDir":")" + dir.string() + "\"}";
    Answer a = app_->invoke("install_game", args);
    return a.ok ? Status(Ok()) : Status(Err(a.error));
  }
};

// The names a folder lists.
std::set<std::string> listed(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

TEST_F(E2eSyncDrive, UpdateThatRenamesByCaseKeepsEveryFileOfTheRelease) {
  const std::string images(300'000, 'i');
  const devserver::Release v1 = pc_build("1.0", {{"game/Images.rpa", images},
                                                 {"game/Scripts.rpa", "scripts of 1.0"},
                                                 {"game/notes-1.0.txt", "dropped by 1.1"}});
  const devserver::Release v2 = pc_build("1.1", {{"game/images.rpa", images},
                                                 {"game/scripts.rpa", "the scripts of 1.1"},
                                                 {"game/notes-1.1.txt", "new in 1.1"}});
  struct Drive {
    const char* name;
    bool folds_case;  // one file for "Images.rpa" and "images.rpa"
  } drives[] = {{"exFAT drive through FUSE", true}, {"home disk", false}};
  std::string skipped;
  for (const Drive& drive : drives) {
    SCOPED_TRACE(drive.name);
    ExfatDrive exfat;
    fs::path games = fs::path(app_->home()) / "Games";
    if (drive.folds_case) {
      Status mounted = exfat.mount();
      if (!mounted.ok() && exfat.needs_root()) {
        skipped = mounted.error();
        continue;
      }
      ASSERT_OK(mounted);
      games = exfat.root() / "Games";
    }
    const fs::path dir = games / "Lantern Keep — édition partagée";
    devserver::release_store(service_).put(v1);
    ASSERT_OK(install(dir));
    devserver::release_store(service_).put(v2);
    ASSERT_OK(install(dir));

    for (const devserver::ReleaseFile& f : v2.files) {
      Result<std::string> digest = sha256_file(dir / f.path);
      EXPECT_TRUE(digest.ok() && *digest == f.sha256) << f.path << " is not the release's";
    }
    Answer a = app_->invoke("verify_game", R"({"slug":"lantern-keep","platform":"pc"})");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value.dump(), R"({"missing":0,"mismatched":0})");
    std::optional<library::GameMarker> marker = library::read_marker(dir);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->version, "1.1");
    EXPECT_EQ(marker->files.size(), v2.files.size());
    EXPECT_EQ(library::read_state(dir), marker->files);

    // A file the release dropped goes on either drive; on the home disk so do
    // the old spellings, which are files of their own there.
    const std::set<std::string> names = listed(dir / "game");
    EXPECT_EQ(names.count("notes-1.0.txt"), 0u);
    std::string seen;
    for (const std::string& n : names) seen += " " + n;
    EXPECT_EQ(names.size(), 3u) << "one entry for each archive and the notes, not" << seen;
    if (!drive.folds_case) {
      EXPECT_EQ(names, (std::set<std::string>{"images.rpa", "notes-1.1.txt", "scripts.rpa"}));
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "the exFAT drive: " << skipped;
}

}  // namespace
}  // namespace bm::e2e
