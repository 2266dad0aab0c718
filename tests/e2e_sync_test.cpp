// A file-set game installed and then updated through the bridge of the real
// window, against the local publisher service.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "devserver/dev_server.h"
#include "devserver/install_routes.h"
#include "launcher_fixture.h"
#include "sign_in.h"
#include "library/folder_files.h"
#include "platform/http.h"
#include "devserver/routes.h"
#include "service/test_keyring.h"
#include "devserver/session_routes.h"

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

  // One report to start, one for the patch, one per download (two), in the page.
  std::vector<json::Value> events = app.wait_for_events("install-progress", 4);
  ASSERT_EQ(events.size(), 4u);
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

}  // namespace
}  // namespace bm::e2e
