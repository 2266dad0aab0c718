// A member's first install of a file-set game from its page while the
// publisher service goes silent in the middle of the transfer (connections
// open, no byte flowing), as a hung server or a lost route would: the stall
// limit ends the install with its text, the launcher lives on and answers,
// and one press once the service answers again finishes the install.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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
#include "page_steps.h"
#include "platform/http.h"
#include "platform/sha256.h"
#include "service/update/test_support.h"
#include "service_fixture.h"
#include "sign_in.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kSlug[] = "lantern-keep";  // released as a file set
constexpr char kPrimary[] = "#detail-primary-btn";

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class E2eSilentService : public SignedInTest {
 protected:
  E2eSilentService()
      : SignedInTest({.test_keyring = false, .service_data = true, .reload = true}) {}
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
  ASSERT_OK(app.script("document.querySelector('.install-bar-error').scrollIntoView();"));
  EXPECT_TRUE(app.screenshot("silent-service-failed").ok());

  // The program lives on and its page answers, past the moment WebKit lets
  // go of the script context the failed install's answer touched.
  ASSERT_NO_FATAL_FAILURE(lives_and_answers_after_quiet(app, program, std::chrono::seconds(15)));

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

// The local service as a process of its own, at a paced rate, that the test
// can stop and continue as a whole: every connection stays open and silent.
class ServiceProcess {
 public:
  ServiceProcess() {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    bind(probe, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    close(probe);
  }
  ~ServiceProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  bool start(const std::string& data_dir) {
    const std::string program = build_dir() + "/brindlemoth-devserver";
    const std::string port = std::to_string(port_);
    std::vector<std::string> args = {program,  "--port",     port,  "--data",
                                     data_dir, "--rate-kib", "1024"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
      return false;
    // It makes its releases first, which takes a while on a loaded machine.
    for (int i = 0; i < 2400; ++i) {
      auto answer = http::send(http::Request::get(origin() + "/"));
      if (answer.ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void stop() { kill(pid_, SIGSTOP); }
  void resume() { kill(pid_, SIGCONT); }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
};

uint64_t count(const json::Value& event, const char* key) {
  const json::Value* v = event.find(key);
  return v && v->is_number() ? static_cast<uint64_t>(v->as_double()) : 0;
}

// The member's road as it was met: the service's process stops about a third
// into the transfer and continues after the install failed.
TEST(E2eStoppedService, TheLauncherOutlivesAServiceWhoseProcessStopsMidInstall) {
  service::update::testing::TempDir data;
  ServiceProcess service;
  ASSERT_TRUE(service.start(data.root()));
  Launcher app({.service_origin = service.origin()});
  ASSERT_OK(app.start());
  ASSERT_NO_FATAL_FAILURE(sign_in_and_reload(app, service.origin()));
  ASSERT_OK(app.wait_until(shown(".app-shell"), 30000));
  const pid_t program = app.program_pid();
  ASSERT_OK(app.listen("install-progress"));

  ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"browse\"]"));
  const std::string card = std::string(".cv[data-slug=\"") + kSlug + "\"] .cv-art";
  ASSERT_OK(app.wait_until(shown(card)));
  ASSERT_OK(app.click(card));
  ASSERT_TRUE(primary_reads(app, "⬇ Install v0.9.3", 20000)) << text_of(app, kPrimary);
  ASSERT_OK(app.click(kPrimary));
  bool a_quarter = false;
  for (int i = 0; i < 600 && !a_quarter; ++i) {
    for (const json::Value& e : app.events("install-progress"))
      a_quarter |= count(e, "total") > 0 && count(e, "done") * 4 >= count(e, "total");
    if (!a_quarter) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(a_quarter);
  service.stop();

  ASSERT_OK(app.wait_until(shown(".install-bar-error"), 240000));
  EXPECT_EQ(text_of(app, ".install-bar-error"), "Install failed: transfer stalled for url (" +
                                                    service.origin() + devserver::kApiPrefix +
                                                    "/sign): received nothing for 60 s");
  ASSERT_NO_FATAL_FAILURE(lives_and_answers_after_quiet(app, program, std::chrono::seconds(15)));

  service.resume();
  ASSERT_OK(app.click(kPrimary));
  ASSERT_TRUE(primary_reads(app, "▶ Play", 120000)) << text_of(app, kPrimary);
  Answer verified = app.invoke("verify_game", R"({"slug":"lantern-keep","platform":"pc"})");
  ASSERT_TRUE(verified.ok) << verified.error;
  EXPECT_EQ(verified.value.dump(), R"({"missing":0,"mismatched":0})");
  EXPECT_EQ(kill(program, 0), 0);
}

// A member name flagged as UTF-8 that is not: the install's end event and its
// answer reach the page, with U+FFFD where the bytes were not UTF-8, and the
// install ends in the game's page.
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
  const std::string error = "member \"" + shown_name + "\" leaves the target folder";

  // Through the game's page: the install ends there, with the text.
  ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"browse\"]"));
  const std::string card = ".cv[data-slug=\"ember-and-ash\"] .cv-art";
  ASSERT_OK(app.wait_until(shown(card)));
  ASSERT_OK(app.click(card));
  ASSERT_TRUE(primary_reads(app, "⬇ Install v2.1.0", 20000)) << text_of(app, kPrimary);
  ASSERT_OK(app.click(kPrimary));
  ASSERT_OK(app.wait_until(shown(".install-bar-error"), 60000));
  EXPECT_EQ(text_of(app, ".install-bar-error"), "Install failed: " + error);
  EXPECT_TRUE(primary_reads(app, "⬇ Install v2.1.0", 20000)) << text_of(app, kPrimary);
  std::vector<json::Value> ended = app.wait_for_events("install-ended", 1);
  ASSERT_EQ(ended.size(), 1u);
  const json::Value* text = ended[0].find("error");
  ASSERT_TRUE(text && text->is_string()) << ended[0].dump();
  EXPECT_EQ(text->as_string(), error);
  ASSERT_OK(app.script("document.querySelector('.install-bar-error').scrollIntoView();"));
  EXPECT_TRUE(app.screenshot("silent-service-name-not-utf8").ok());

  // The command's own answer carries it too.
  const std::string dir = app.home() + "/Games/ember";
  Answer a = app.invoke("install_game", R"({"slug":"ember-and-ash","platform":"pc","installDir":)" +
                                            js_string(dir) + "}");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error, error);
}

}  // namespace
}  // namespace bm::e2e
