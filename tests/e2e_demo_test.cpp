// The demo beside a member's own launcher. The member's home holds their own
// default handlers (a browser, and their real launcher for "brindlemoth:"
// links) and their keyring holds their real sign-in. The demo, started from
// that home, pairs through the member's browser (a stand-in that approves the
// code and follows the page's "Open the launcher" link) and ends on Ctrl+C;
// everything of the member's stays as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "launcher_fixture.h"
#include "platform/credential_store.h"
#include "service/keyring_suite.h"
#include "service/session.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kMemberToken[] = "the member's real token";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, mode);
}

std::string build_dir() {
  if (const char* b = std::getenv("BM_BUILD_DIR")) return b;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// Waits until `p` exists; a loaded machine may take long, so this is a wait, not a measure.
bool appears(const fs::path& p, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

using E2eDemo = bm::testing::KeyringSuite;

TEST_F(E2eDemo, PairsAndEndsWithoutTouchingTheMembersLauncher) {
  ASSERT_OK(start_);
  ASSERT_OK(
      credentials::store(service::kCredentialService, service::kCredentialAccount, kMemberToken));
  char tmpl[] = "/tmp/bm-demo-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path scratch = tmpl;
  struct Remover {
    fs::path p;
    ~Remover() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } remover{scratch};
  // The demo's own folders go under this temporary folder, so its end shows there.
  const fs::path tmp = scratch / "tmp";
  fs::create_directories(tmp);

  Launcher app(
      {.env = {{"DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address()}, {"TMPDIR", tmp.string()}}});
  const fs::path home = app.home(), config = home / ".config", data = app.data_home();

  // The member's own handlers and what they start.
  const std::string mimeapps =
      "[Default Applications]\n"
      "x-scheme-handler/http=member-browser.desktop\n"
      "x-scheme-handler/https=member-browser.desktop\n"
      "x-scheme-handler/brindlemoth=com.brindlemoth.launcher.desktop\n";
  put(config / "mimeapps.list", mimeapps);
  const fs::path browser_log = scratch / "browser.log",
                 member_log = scratch / "member-launcher.log";
  put(scratch / "browser.sh",
      "#!/bin/sh\n"
      "echo \"opened $1\" >> '" +
          browser_log.string() +
          "'\n"
          "python3 - \"$1\" <<'EOF' && echo approved >> '" +
          browser_log.string() +
          "'\n"
          "import sys, urllib.parse, urllib.request\n"
          "url = urllib.parse.urlsplit(sys.argv[1])\n"
          "code = urllib.parse.parse_qs(url.query)['zrk_pair'][0]\n"
          "body = urllib.parse.urlencode({'code': code}).encode()\n"
          "urllib.request.urlopen(f'{url.scheme}://{url.netloc}/zrk-pair/approve', body)\n"
          "EOF\n"
          "gio open brindlemoth://paired && echo followed >> '" +
          browser_log.string() + "'\n",
      fs::perms(0755));
  put(scratch / "member-launcher.sh", "#!/bin/sh\necho \"$@\" >> '" + member_log.string() + "'\n",
      fs::perms(0755));
  const std::string browser_entry =
      "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + (scratch / "browser.sh").string() +
      " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  const std::string launcher_entry =
      "[Desktop Entry]\nType=Application\nName=Brindlemoth Launcher\nExec=" +
      (scratch / "member-launcher.sh").string() + " %u\nMimeType=x-scheme-handler/brindlemoth;\n";
  put(data / "applications/member-browser.desktop", browser_entry);
  put(data / "applications/com.brindlemoth.launcher.desktop", launcher_entry);

  // The demo as `./run demo` starts it, from a build folder of its own for its log.
  const fs::path build = scratch / "build";
  fs::create_directories(build);
  for (const char* program : {"brindlemoth-launcher", "brindlemoth-devserver"})
    fs::create_symlink(fs::path(build_dir()) / program, build / program);
  const fs::path out = scratch / "demo.out", status = scratch / "demo.status";
  const fs::path demo = fs::path(std::getenv("BM_SOURCE_DIR")) / "tools/demo.sh";
  put(scratch / "demo-wrapper.sh",
      "#!/bin/sh\ntrap : INT\necho $$ > '" + (scratch / "demo.pid").string() + "'\n'" +
          demo.string() + "' '" + build.string() + "' > '" + out.string() + "' 2>&1\necho $? > '" +
          status.string() + "'\n",
      fs::perms(0755));

  ASSERT_OK(app.start_driver());
  json::Value browser = json::Value::object();
  browser.add("binary", (scratch / "demo-wrapper.sh").string());
  browser.add("args", json::Value::array());
  json::Value always = json::Value::object();
  always.add("webkitgtk:browserOptions", std::move(browser));
  json::Value caps = json::Value::object();
  caps.add("alwaysMatch", std::move(always));
  ASSERT_OK(app.driver().new_session(caps));
  ASSERT_OK(app.driver().set_script_timeout(300000));
  ASSERT_OK(app.wait_until("document.querySelector('#pair')", 120000));

  ASSERT_OK(app.click("#pair"));
  ASSERT_TRUE(app.wait_until("document.querySelector('.app-shell')", 120000).ok())
      << "the demo did not pair; the browser did: " << read(browser_log);
  EXPECT_EQ(read(browser_log).substr(0, 7), "opened ");
  EXPECT_NE(read(browser_log).find("\napproved\nfollowed\n"), std::string::npos)
      << read(browser_log);

  // Ctrl+C in the terminal reaches everything the demo started.
  ASSERT_TRUE(appears(scratch / "demo.pid"));
  const std::string stat_line =
      read("/proc/" + std::to_string(std::stoi(read(scratch / "demo.pid"))) + "/stat");
  pid_t group = 0;
  {
    std::istringstream fields(stat_line.substr(stat_line.rfind(')') + 2));
    std::string state;
    pid_t parent;
    fields >> state >> parent >> group;
  }
  ASSERT_GT(group, 1) << stat_line;
  ASSERT_EQ(kill(-group, SIGINT), 0);
  ASSERT_TRUE(appears(status)) << "the demo did not end on Ctrl+C: " << read(out);
  EXPECT_EQ(read(status), "0\n");
  EXPECT_EQ(read(out).find("ended with status"), std::string::npos) << read(out);

  Result<std::optional<std::string>> token =
      credentials::lookup(service::kCredentialService, service::kCredentialAccount);
  ASSERT_OK(token);
  EXPECT_EQ(*token, kMemberToken);
  EXPECT_EQ(read(config / "mimeapps.list"), mimeapps);
  EXPECT_FALSE(fs::exists(member_log)) << "the member's launcher was started: " << read(member_log);
  EXPECT_EQ(read(data / "applications/com.brindlemoth.launcher.desktop"), launcher_entry);
  EXPECT_FALSE(fs::exists(home / "BrindlemothGames"));
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(data)) entries.push_back(e.path().filename());
  for (const auto& e : fs::directory_iterator(data / "applications"))
    entries.push_back(e.path().filename());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"applications", "com.brindlemoth.launcher.desktop",
                                               "member-browser.desktop"}));
  EXPECT_TRUE(fs::is_empty(tmp)) << "the demo left its own folders behind";
}

}  // namespace
}  // namespace bm::e2e
