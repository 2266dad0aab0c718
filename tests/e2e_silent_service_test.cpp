// A member's first install of a file-set game from its page while the
// publisher service goes silent in the middle of the transfer (connections
// open, no byte flowing), as a hung server or a lost route would: the stall
// limit ends the install with its text, the launcher lives on and answers,
// and one press once the service answers again finishes the install.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "devserver/archive_releases.h"
#include "devserver/bundle_routes.h"
#include "devserver/dev_server.h"
#include "devserver/releases.h"
#include "devserver/routes.h"
#include "engine/zip/zip_test_support.h"
#include "launcher_fixture.h"
#include "platform/sha256.h"
#include "service/update/test_support.h"
#include "sign_in.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kSlug[] = "lantern-keep";  // released as a file set
constexpr char kPrimary[] = "#detail-primary-btn";

std::string js_string(const std::string& s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

std::string shown(const std::string& selector) {
  return "document.querySelector(" + js_string(selector) + ")";
}

std::string text_of(Launcher& app, const std::string& selector) {
  auto v = app.script("const e = " + shown(selector) + "; return e ? e.innerText : null;");
  return v.ok() && v->is_string() ? v->as_string() : "<none>";
}

bool primary_reads(Launcher& app, const std::string& label, int timeout_ms) {
  return app.wait_until(shown(kPrimary) + "?.innerText === " + js_string(label), timeout_ms).ok();
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class E2eSilentService : public ::testing::Test {
 protected:
  void SetUp() override {
    devserver::add_all_routes(service_);
    ASSERT_TRUE(service_.start());
    app_ = std::make_unique<Launcher>(LaunchOptions{.service_origin = service_.origin()});
    ASSERT_OK(app_->start());
    ASSERT_NO_FATAL_FAILURE(sign_in_and_reload(*app_, service_.origin()));
    ASSERT_OK(app_->wait_until(shown(".app-shell"), 30000));
  }
  void TearDown() override { service_.release_held(); }

  // The release's files that lie whole in the folder now.
  std::set<std::string> whole_files(const fs::path& folder) {
    std::set<std::string> whole;
    auto release = devserver::release_store(service_).find(kSlug, "pc");
    for (const devserver::ReleaseFile& f : release->files)
      if (fs::is_regular_file(folder / f.path) &&
          sha256_hex(file_bytes(folder / f.path)) == f.sha256)
        whole.insert(f.path);
    return whole;
  }

  uint64_t release_bytes() {
    uint64_t total = 0;
    for (const devserver::ReleaseFile& f :
         devserver::release_store(service_).find(kSlug, "pc")->files)
      total += f.size;
    return total;
  }

  service::update::testing::TempDir data_;
  devserver::DevServer service_{{.data_dir = data_.root()}};
  std::unique_ptr<Launcher> app_;
};

TEST_F(E2eSilentService, AStalledInstallEndsWithItsTextAndThePressAfterFinishesIt) {
  Launcher& app = *app_;
  const pid_t program = app.program_pid();
  ASSERT_GT(program, 0);
  // The bundle stops after a third of the release, and the per-file road's
  // sign request that follows gets no answer either.
  devserver::BundleKnob stalled;
  stalled.cut_after = static_cast<int64_t>(release_bytes() / 3);
  stalled.hold = true;
  devserver::set_bundle_knob(service_, stalled);
  devserver::Scripted silent;
  silent.hold = true;
  service_.script(std::string(devserver::kApiPrefix) + "/sign", silent);

  ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"browse\"]"));
  const std::string card = std::string(".cv[data-slug=\"") + kSlug + "\"] .cv-art";
  ASSERT_OK(app.wait_until(shown(card)));
  ASSERT_OK(app.click(card));
  ASSERT_TRUE(primary_reads(app, "⬇ Install v0.9.3", 20000)) << text_of(app, kPrimary);
  ASSERT_OK(app.click(kPrimary));
  ASSERT_TRUE(primary_reads(app, "Installing…", 20000)) << text_of(app, kPrimary);
  EXPECT_TRUE(app.screenshot("silent-service-installing").ok());

  // A minute for the bundle, then a minute for the sign request.
  ASSERT_OK(app.wait_until(shown(".install-bar-error"), 240000));
  EXPECT_EQ(text_of(app, ".install-bar-error"), "Install failed: transfer stalled for url (" +
                                                    service_.api("/sign") +
                                                    "): received nothing for 60 s");
  EXPECT_EQ(service_.held(), 2);
  EXPECT_TRUE(app.screenshot("silent-service-failed").ok());

  // The program lives on and its page answers, well past the moment WebKit
  // lets go of the script contexts the failed install's answer touched.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(kill(program, 0), 0) << "the launcher ended after the failed install";
    Answer a = app.invoke("os_platform");
    ASSERT_TRUE(a.ok) << a.error;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  EXPECT_EQ(app.program_pid(), program);

  // The service answers again: one press finishes the install, fetching no
  // file that already lay whole in the folder.
  const fs::path folder = app.home() + "/BrindlemothGames/" + kSlug + "/pc";
  const std::set<std::string> whole = whole_files(folder);
  devserver::set_bundle_knob(service_, {});
  service_.release_held();
  const size_t bundles_before = devserver::bundle_request_bodies(service_).size();
  service_.clear_requests();
  ASSERT_TRUE(primary_reads(app, "⬇ Install v0.9.3", 20000)) << text_of(app, kPrimary);
  ASSERT_OK(app.click(kPrimary));
  ASSERT_TRUE(primary_reads(app, "▶ Play", 120000)) << text_of(app, kPrimary);
  EXPECT_FALSE(app.script("return !!" + shown(".install-bar-error") + ";")->as_bool());
  Answer verified = app.invoke("verify_game", R"({"slug":"lantern-keep","platform":"pc"})");
  ASSERT_TRUE(verified.ok) << verified.error;
  EXPECT_EQ(verified.value.dump(), R"({"missing":0,"mismatched":0})");

  const std::vector<std::string> bundles = devserver::bundle_request_bodies(service_);
  for (const std::string& path : whole) {
    for (size_t i = bundles_before; i < bundles.size(); ++i)
      EXPECT_EQ(bundles[i].find(js_string(path)), std::string::npos) << path << " bundled again";
    for (const devserver::LoggedRequest& r : service_.requests())
      EXPECT_FALSE(r.method == "GET" && r.path.size() > path.size() &&
                   r.path.compare(r.path.size() - path.size() - 1, std::string::npos, "/" + path) ==
                       0)
          << path << " fetched again";
  }
  EXPECT_EQ(kill(program, 0), 0);
  EXPECT_TRUE(app.screenshot("silent-service-finished").ok());
}

// A member name flagged as UTF-8 that is not: the install's end event and its
// answer reach the page, with U+FFFD where the bytes were not UTF-8, so the
// page learns that the install ended.
TEST_F(E2eSilentService, TextsThatAreNotUtf8ReachThePage) {
  Launcher& app = *app_;
  const std::string raw = "../caf\xE9.txt";
  const std::string shown_name = "../caf\xEF\xBF\xBD.txt";
  zip::testing::TestMember member;
  member.name = raw;
  member.data = "x";
  member.flags = 0x800;  // the name is UTF-8, says the archive
  const std::string zip = zip::testing::make_zip({member});
  devserver::release_store(service_).put(
      devserver::archive_release("ember-and-ash", "pc", "2.1.0", zip));
  ASSERT_OK(app.listen("install-ended"));

  const std::string dir = app.home() + "/Games/ember";
  Answer a = app.invoke("install_game", R"({"slug":"ember-and-ash","platform":"pc","installDir":)" +
                                            js_string(dir) + "}");
  ASSERT_FALSE(a.ok);
  const std::string error = "member \"" + shown_name + "\" leaves the target folder";
  EXPECT_EQ(a.error, error);
  std::vector<json::Value> ended = app.wait_for_events("install-ended", 1);
  ASSERT_EQ(ended.size(), 1u);
  const json::Value* text = ended[0].find("error");
  ASSERT_TRUE(text && text->is_string()) << ended[0].dump();
  EXPECT_EQ(text->as_string(), error);
}

}  // namespace
}  // namespace bm::e2e
