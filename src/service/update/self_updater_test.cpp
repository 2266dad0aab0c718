/*
 * Runs the whole update against a local development server that serves a release folder, with a
 * copied system program standing as the installed launcher. A test publishes a version, a build
 * and a signature as files, calls run(), and then looks at the result, the executable's bytes, its
 * folder, the recorded restarts and the server's request log. Refusals must leave the folder
 * exactly as it was, and the log shows whether they came before or after the download. The last
 * test calls replace_executable directly, without a server or a signature.
 */
#include "service/update/self_updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "devserver/dev_server.h"
#include "platform/unprivileged_for_test.h"
#include "service/update/signed_release.h"
#include "service/update/test_support.h"
#include "devserver/update_routes.h"

namespace bm::service::update {
namespace {

namespace fs = std::filesystem;

using testing::KeyPair;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// The running launcher is a copy of a small program; the published build a
// copy of another one, signed with a key made for this test.
class PerformUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The routes are added before the server starts, so they are in place for the first request.
    devserver::add_update_routes(server_);
    ASSERT_TRUE(server_.start());
    fs::copy_file("/bin/true", exe_);
    fs::permissions(exe_, fs::perms(0755));
    old_build_ = slurp(exe_);
    // The new build must differ from the old one, or a replaced executable could not be told from
    // an untouched one.
    new_build_ = slurp("/bin/echo");
    fs::create_directories(release_);
    settings_.endpoint = server_.api("/launcher/latest");
    settings_.pubkey = key_.setting;
    settings_.current_version = "0.8.14";
    settings_.target = "linux-x86_64";
    settings_.executable = exe_;
  }

  // Publishes `build` as `version`, signed by `signer` (unsigned when null)
  // as that version for this target, or with another trusted comment.
  void publish(const std::string& version, const std::string& build, const KeyPair* signer,
               const std::optional<std::string>& comment = std::nullopt, bool legacy = false) {
    spit(release_ / "version", version);
    spit(release_ / "linux-x86_64", build);
    // Files from an earlier publish stay in the folder, so the old signature is removed first;
    // otherwise an unsigned release would still carry it.
    fs::remove(release_ / "linux-x86_64.minisig");
    if (!signer) return;
    // The plain case uses the helper that signs a release; a legacy signature or a special comment
    // needs the general one. Both run after the build is written, because they sign the file on
    // disk.
    if (!comment && !legacy) {
      signer->sign_release(release_ / "linux-x86_64", version);
      return;
    }
    signer->sign(release_ / "linux-x86_64", legacy,
                 comment.value_or(signed_release_comment({version, "linux-x86_64"})));
  }

  Result<bool> run() {
    // The stub records the path and reports success, so the test process is never restarted and
    // the calls can be counted.
    return perform_update(settings_, [this](const std::string& path) {
      restarts_.push_back(path);
      return Ok();
    });
  }

  bool downloaded() const {
    for (const auto& r : server_.requests())
      if (r.path == "/downloads/launcher/linux-x86_64") return true;
    return false;
  }

  // The executable is the old one and nothing else lies in its folder.
  void expect_unchanged() {
    EXPECT_EQ(slurp(exe_), old_build_);
    // The executable is the only file ever put in this folder, so a count of 1 means that no
    // temporary file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(app_.root()), fs::directory_iterator()), 1);
    EXPECT_TRUE(restarts_.empty());
  }

  // The order of these members matters: the server, the release folder and the executable path are
  // initialised from the two folders, which must exist first. Destruction runs backwards, so the
  // server goes before the folder it serves.
  TempDir data_, app_;
  // Port 0 lets the system choose a free port, so the endpoint is taken from the server after it
  // has started.
  devserver::DevServer server_{{"127.0.0.1", 0, data_.root()}};
  fs::path release_ = data_.root() / "launcher";
  fs::path exe_ = app_.root() / "brindlemoth-launcher";
  std::string old_build_, new_build_;
  KeyPair key_;
  UpdaterSettings settings_;
  std::vector<std::string> restarts_;
};

TEST_F(PerformUpdate, SignedNewerBuildReplacesTheExecutableThenRestarts) {
  publish("0.9.0", new_build_, &key_);
  Result<bool> r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(slurp(exe_), new_build_);
  struct stat st;
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  // Temporary files from mkostemp start as 0600, so 0755 here shows that the old mode was copied.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(restarts_, std::vector<std::string>{exe_.string()});
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(app_.root()), fs::directory_iterator()), 1);
}

TEST_F(PerformUpdate, SameVersionIsNoUpdateAndNothingIsFetched) {
  publish("0.8.14", new_build_, &key_);
  Result<bool> r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_FALSE(downloaded());
  expect_unchanged();

  // Without the version file the server has nothing to offer, which exercises the other way to get
  // "no update".
  fs::remove(release_ / "version");  // nothing published: 204
  r = run();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(*r);
}

TEST_F(PerformUpdate, RefusalsChangeNothing) {
  KeyPair stranger;
  // `error` is the expected start of the message, and `downloads` says whether the build is
  // fetched before the refusal. Faults visible in the settings or the document must stop earlier;
  // those in the build or its signed comment show only after the download.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
    bool downloads;
  } cases[] = {
      {"tampered build",
       [&] {
         publish("0.9.0", new_build_, &key_);
         // Written after publish has signed the file, so the signature still covers the content
         // without the extra byte.
         spit(release_ / "linux-x86_64", new_build_ + "x");
       },
       "the update's signature does not match its content", true},
      {"tampered build under a legacy signature",
       [&] {
         publish("0.9.0", new_build_, &key_, std::nullopt, /*legacy=*/true);
         spit(release_ / "linux-x86_64", new_build_ + "x");
       },
       "the update's signature does not match its content", true},
      {"another key", [&] { publish("0.9.0", new_build_, &stranger); },
       "the update is signed with key ", true},
      {"older build offered as a newer version",
       [&] { publish("0.9.0", new_build_, &key_, "version:0.8.13 target:linux-x86_64"); },
       "update refused: the build is signed as version 0.8.13, not as the offered version 0.9.0",
       true},
      {"build signed for another target",
       [&] { publish("0.9.0", new_build_, &key_, "version:0.9.0 target:darwin-x86_64"); },
       "update refused: the build is signed for darwin-x86_64, not for linux-x86_64", true},
      {"signature without version and target",
       [&] { publish("0.9.0", new_build_, &key_, "timestamp:1700000000\tfile:linux-x86_64"); },
       "the update's signed comment is not of the form \"version:<version> target:<target>\"",
       true},
      {"no signature", [&] { publish("0.9.0", new_build_, nullptr); },
       "the update has no signature", false},
      {"older version", [&] { publish("0.8.13", new_build_, &key_); },
       "update refused: version 0.8.13 is older than the running version 0.8.14", false},
      {"version that is not semver", [&] { publish("0.9", new_build_, &key_); },
       "not a semantic version: \"0.9\"", false},
      {"empty public key",
       [&] {
         publish("0.9.0", new_build_, &key_);
         settings_.pubkey = "";
       },
       "self-update is not configured: this build has no update public key", false},
      {"malformed public key", [&] { settings_.pubkey = key_.setting.substr(4); },
       "the update public key of this build is malformed", false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.clear_requests();
    // Two of the cases change the key, so it is restored before `arrange` runs; otherwise the
    // change would leak into later cases.
    settings_.pubkey = key_.setting;
    c.arrange();
    Result<bool> r = run();
    ASSERT_FALSE(r.ok());
    // Only the prefix is compared, because the message about another key ends with ids that depend
    // on the generated keys.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
    EXPECT_EQ(downloaded(), c.downloads);
    expect_unchanged();
  }
}

TEST_F(PerformUpdate, SignedVersionMustBeNewerThanTheRunningOne) {
  // The check never offers the running version; an install asked for it all
  // the same is refused by what the signature says.
  publish("0.8.14", new_build_, &key_);
  Result<SelfUpdater> updater = SelfUpdater::configure(settings_);
  ASSERT_TRUE(updater.ok()) << updater.error();
  // Built by hand to bypass check(). The signature is the file's text rather than base64, as
  // check() would have decoded it. Offered and signed versions are equal, so the refusal has to
  // come from the comparison with the running version.
  PendingUpdate same{"0.8.14", server_.origin() + "/downloads/launcher/linux-x86_64",
                     slurp(release_ / "linux-x86_64.minisig")};
  EXPECT_EQ(updater->download_and_install(same).error(),
            "update refused: the signed version 0.8.14 is not newer than the running version "
            "0.8.14");
  expect_unchanged();
}

TEST_F(PerformUpdate, KeyIsCheckedBeforeAnyRequest) {
  // The server is running and reachable, so an empty request log shows that configuration failed
  // first.
  settings_.pubkey = "";
  EXPECT_FALSE(run().ok());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(PerformUpdate, FailedChecksAndDownloadsAnswerTheirMessage) {
  const std::string latest = std::string(devserver::kApiPrefix) + "/launcher/latest";
  server_.script(latest, {503, "", "", "text/plain", 0});
  EXPECT_EQ(run().error(), "HTTP status server error (503 Service Unavailable) for url (" +
                               settings_.endpoint + ")");
  // The version is newer, so the check gets past the comparison and fails on the missing platform
  // entry.
  server_.script(latest, {200, "", R"({"version":"0.9.0","platforms":{}})", "application/json", 0});
  EXPECT_EQ(run().error(), "the update document offers no build for linux-x86_64");
  server_.script(latest, {200, "", "[]", "application/json", 0});
  EXPECT_EQ(run().error().substr(0, 24), "invalid update document:");

  publish("0.9.0", new_build_, &key_);
  // The version and the signature remain, so the offer itself is good and the 404 comes from
  // fetching the build.
  fs::remove(release_ / "linux-x86_64");
  EXPECT_EQ(run().error().substr(0, 34), "HTTP status client error (404 Not ");
  expect_unchanged();
}

TEST(ReplaceExecutable, KeepsTheModeAndFailsCleanly) {
  TempDir dir;
  fs::path exe = dir.root() / "launcher";
  spit(exe, "old");
  // 0700 differs from the 0600 of a fresh temporary file, so the check below would notice a mode
  // that was not copied.
  fs::permissions(exe, fs::perms(0700));
  ASSERT_TRUE(replace_executable(exe, "new").ok());
  EXPECT_EQ(slurp(exe), "new");
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0700));

  // The stat of the old file fails before a temporary file is created, so nothing is left for the
  // count at the end to find.
  EXPECT_EQ(replace_executable(dir.root() / "missing", "x").error(), "No such file or directory");
  // 0500 still lets the executable be looked up but forbids new entries, so creating the temporary
  // file is what fails. The attempt runs unprivileged because root ignores these bits.
  fs::permissions(dir.root(), fs::perms(0500));
  EXPECT_EQ(run_unprivileged(dir.root(),
                             [&] {
                               Status s = replace_executable(exe, "newer");
                               return s.ok() ? std::string("replaced") : s.error();
                             }),
            "Permission denied");
  // Write permission is given back so that the folder can be cleaned up.
  fs::permissions(dir.root(), fs::perms(0700));
  EXPECT_EQ(slurp(exe), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.root()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace bm::service::update
