// Archive installs through the bridge, against the local publisher service's archive releases.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "devserver/archive_releases.h"
#include "launcher_fixture.h"
#include "platform/file_mode_for_test.h"
#include "sign_in.h"
#include "devserver/routes.h"
#include "devserver/session_routes.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;

// The demo game the service ships as an archive, for "pc" and "mac".
constexpr char kSlug[] = "ember-and-ash";

// Builds the JSON text that install_game takes. Going through json::Value rather than joining
// strings lets the writer escape whatever the path holds.
std::string install_args(const std::string& platform, const fs::path& dir) {
  json::Value args = json::Value::object();
  args.add("slug", kSlug);
  args.add("platform", platform);
  args.add("installDir", dir.string());
  return args.dump();
}

class E2eArchive : public ::testing::Test {
 protected:
  // The service must be running before its origin is read, since the launcher gets that address at
  // construction. A fatal failure here makes gtest skip the test body.
  void SetUp() override {
    devserver::add_all_routes(service_);
    ASSERT_TRUE(service_.start());
    app_ = std::make_unique<Launcher>(LaunchOptions{.service_origin = service_.origin()});
    ASSERT_OK(app_->start());
    sign_in(*app_, service_.origin());
  }

  // Declared before app_, so destroyed after it: the launcher goes away while its service still
  // exists.
  devserver::DevServer service_{devserver::Options{}};
  std::unique_ptr<Launcher> app_;
};

TEST_F(E2eArchive, InstallsAnArchiveReleaseThroughTheBridge) {
  // Listening comes before the install, or events sent during it would be missed.
  ASSERT_OK(app_->listen("install-progress"));
  fs::path dir = fs::path(app_->home()) / "Games" / "ember-pc";
  Answer a = app_->invoke("install_game", install_args("pc", dir));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());

  // The answer comes after the events; a newer one replaces one still waiting.
  auto events = app_->events("install-progress");
  ASSERT_GE(events.size(), 1u);
  const json::Value& last = events.back();
  EXPECT_EQ(last.find("label")->as_string(), "Extracting…");
  // Only the last event is checked, as the number that get through varies; done equal to total
  // shows that extraction reached its end.
  EXPECT_EQ(last.find("done")->as_uint(), last.find("total")->as_uint());
  EXPECT_EQ(last.find("slug")->as_string(), kSlug);

  EXPECT_TRUE(fs::exists(dir / "game/script.rpy"));
  // read_symlink gives the stored target unresolved, and throws if extraction left a plain file
  // here.
  EXPECT_EQ(fs::read_symlink(dir / "lib/libdemo.so"), "libdemo.so.1");
  EXPECT_EQ(mode_of(dir / (std::string(kSlug) + ".exe")), 0755u);
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_NE(e.path().extension(), ".zip") << "the archive is deleted after extraction";

  Answer records = app_->invoke("installed_records");
  ASSERT_TRUE(records.ok) << records.error;
  // A plain text search, which relies on the path holding no character that JSON escapes.
  EXPECT_NE(records.value.dump().find(dir.string()), std::string::npos) << records.value.dump();
  // The recorded files carry their digests, so verification finds the install whole.
  Answer verified = app_->invoke("verify_game", R"({"slug":"ember-and-ash","platform":"pc"})");
  ASSERT_TRUE(verified.ok) << verified.error;
  EXPECT_EQ(verified.value.dump(), R"({"missing":0,"mismatched":0})");
}

TEST_F(E2eArchive, MacArchiveGainsExecuteBitsOnlyInContentsMacOS) {
  fs::path dir = fs::path(app_->home()) / "Games" / "ember-mac";
  Answer a = app_->invoke("install_game", install_args("mac", dir));
  ASSERT_TRUE(a.ok) << a.error;
  fs::path contents = dir / (std::string(kSlug) + ".app") / "Contents";
  // Adding the execute bits 0111 to 0644 gives 0755.
  EXPECT_EQ(mode_of(contents / "MacOS" / kSlug), 0755u);  // recorded 0644 in the archive
  // These three files lie outside Contents/MacOS, two in the bundle and one beside it, so a wider
  // rule would fail here.
  EXPECT_EQ(mode_of(contents / "Info.plist"), 0644u);
  EXPECT_EQ(mode_of(contents / "Resources/game/script.rpy"), 0644u);
  EXPECT_EQ(mode_of(dir / "README.txt"), 0644u);
}

}  // namespace
}  // namespace bm::e2e
