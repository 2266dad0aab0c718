// The launcher's self-update seen from the page: the check, and installs the
// self-updater refuses (the program's own file must stay as it is).
#include <gtest/gtest.h>

#include <filesystem>

#include "devserver/dev_server.h"
#include "launcher_fixture.h"
#include "platform/sha256.h"
#include "devserver/routes.h"
#include "service/update/test_support.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;
using service::update::testing::KeyPair;
using service::update::testing::spit;
using service::update::testing::TempDir;

// One launcher and one local service stay up for the whole test, while the release folder under
// the service's data directory changes between bridge calls. Each step therefore relies on the
// files the previous step left there. The launcher is given only the first key's public setting,
// so a release signed by the second key must be turned down.
TEST(E2eUpdate, CheckAndRefusedInstallsThroughTheBridge) {
  TempDir data;
  devserver::DevServer service({.data_dir = data.root()});
  devserver::add_all_routes(service);
  ASSERT_TRUE(service.start());
  KeyPair key, stranger;
  Launcher app(
      {.service_origin = service.origin(), .env = {{"BRINDLEMOTH_UPDATE_PUBKEY", key.setting}}});
  ASSERT_OK(app.start());
  // Taken before the first perform_update, so the comparison near the end covers every install
  // attempt.
  Result<std::string> program_before = sha256_file(app.binary());
  ASSERT_OK(program_before);

  // Nothing published.
  Answer a = app.invoke("check_update");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(),
            R"({"updateAvailable":false,"version":"","notes":"","mode":"installer",)"
            R"("downloadUrl":""})");
  // Having nothing to install counts as success with a null value, not as an error.
  a = app.invoke("perform_update");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());

  // A newer build signed by another key.
  const fs::path release = data.root() / "launcher";
  fs::create_directories(release);
  spit(release / "version", "0.9.0");
  spit(release / "notes", "Faster installs.");
  spit(release / "linux-x86_64", "not the launcher");
  stranger.sign_release(release / "linux-x86_64", "0.9.0");
  // The check still offers the release despite the foreign signature; the refusal comes only from
  // perform_update.
  a = app.invoke("check_update");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(),
            R"({"updateAvailable":true,"version":"0.9.0","notes":"Faster installs.",)"
            R"("mode":"installer","downloadUrl":")" +
                service.origin() + R"(/downloads/launcher/linux-x86_64"})");
  a = app.invoke("perform_update");
  ASSERT_FALSE(a.ok);
  // Searching from position 0 makes this a prefix test, leaving the rest of the message free to
  // vary.
  EXPECT_EQ(a.error.rfind("the update is signed with key ", 0), 0u) << a.error;

  // Signed by the right key but tampered with afterwards.
  key.sign_release(release / "linux-x86_64", "0.9.0");
  // Must follow the signing: the signature then covers "not the launcher" while the file holds
  // other text.
  spit(release / "linux-x86_64", "not the launcher either");
  a = app.invoke("perform_update");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error, "the update's signature does not match its content");

  EXPECT_EQ(sha256_file(app.binary()).value(), *program_before);
  EXPECT_EQ(app.invoke("os_platform").value.dump(), "\"pc\"");  // still the same process

  a = app.invoke("perform_apk_self_update", R"({"url":""})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "perform_apk_self_update is Android-only");
}

}  // namespace
}  // namespace bm::e2e
