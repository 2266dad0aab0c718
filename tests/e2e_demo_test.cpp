// The demo beside a member's own launcher. The member's home holds their own
// default handlers (a browser, and their real launcher for "brindlemoth:"
// links) and their keyring holds their real sign-in. The demo, started from
// that home, pairs through the member's browser (a stand-in that approves the
// code and follows the page's "Open the launcher" link) and ends on Ctrl+C;
// everything of the member's stays as it was, and nothing of the demo's is left:
// no process (a game played in it, the browser it opened) and no file.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "launcher_fixture.h"
#include "platform/credential_store.h"
#include "platform/proc_stat.h"
#include "platform/remove_tree_for_test.h"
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

// Waits until `p` exists; a loaded machine may take long, so this is a wait, not a measure.
bool appears(const fs::path& p, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The processes whose home lies under `root`: those the demo started.
std::vector<pid_t> processes_homed_in(const fs::path& root) {
  const std::string home = "HOME=" + root.string() + "/";
  std::vector<pid_t> found;
  for (const pid_t pid : process_ids()) {
    std::istringstream environ(read("/proc/" + std::to_string(pid) + "/environ"));
    for (std::string entry; std::getline(environ, entry, '\0');)
      if (entry.rfind(home, 0) == 0) {
        found.push_back(pid);
        break;
      }
  }
  return found;
}

// A process by pid and start time, so that a reused pid does not count.
using Process = std::pair<pid_t, std::string>;

// The start time of process `pid`; empty once it has ended (a zombie has ended).
std::string start_of(pid_t pid) {
  const std::optional<ProcStat> stat = read_proc_stat(pid);
  return stat && !stat->ended() ? std::to_string(stat->start_ticks) : "";
}

// The processes the demo started: those whose home, working folder or an open
// file lies under `root` (a browser may write over its own environment), and
// all their children.
std::vector<Process> processes_of(const fs::path& root) {
  const std::string under = root.string() + "/";
  std::vector<pid_t> pids = processes_homed_in(root);
  for (const pid_t pid : process_ids()) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    bool uses = fs::read_symlink(proc / "cwd", ec).string().starts_with(under);
    for (fs::directory_iterator fd(proc / "fd", ec), end; !uses && !ec && fd != end;
         fd.increment(ec))
      uses = fs::read_symlink(fd->path(), ec).string().starts_with(under);
    if (uses) pids.push_back(pid);
  }
  for (size_t i = 0; i < pids.size(); ++i) {
    std::error_code ec;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pids[i]) + "/task", ec)) {
      std::istringstream kids(read(task.path() / "children"));
      for (pid_t kid; kids >> kid;)
        if (std::find(pids.begin(), pids.end(), kid) == pids.end()) pids.push_back(kid);
    }
  }
  std::vector<Process> found;
  for (pid_t pid : pids)
    if (std::string start = start_of(pid); !start.empty()) found.emplace_back(pid, start);
  return found;
}

// The value of the variable `name` in the environment of process `pid`.
std::string environment_value(pid_t pid, const std::string& name) {
  std::istringstream environ(read("/proc/" + std::to_string(pid) + "/environ"));
  for (std::string entry; std::getline(environ, entry, '\0');)
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  return "";
}

// Waits for `text` in the file `p`, as written so far.
bool shows(const fs::path& p, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (read(p).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Ctrl+C in the terminal the demo was started from: SIGINT to its process group.
void press_ctrl_c(const fs::path& pid_file) {
  ASSERT_TRUE(appears(pid_file));
  const pid_t demo = std::stoi(read(pid_file));
  const std::optional<ProcStat> stat = read_proc_stat(demo);
  ASSERT_TRUE(stat) << "the demo " << demo << " is gone";
  const pid_t group = stat->group;
  ASSERT_GT(group, 1);
  ASSERT_EQ(kill(-group, SIGINT), 0);
}

using E2eDemo = bm::testing::KeyringSuite;

// A scratch folder for one demo run: the demo's own folders go under its tmp/,
// so that what the demo leaves shows there.
struct DemoScratch {
  fs::path root, tmp, out, status, pid;
  DemoScratch() {
    // In /tmp itself, not a run's temporary folder: the paths of the browser's
    // socket below it must stay within a socket address's length.
    char tmpl[] = "/tmp/bm-demo-test-XXXXXX";
    root = mkdtemp(tmpl);
    tmp = root / "tmp";
    out = root / "demo.out";
    status = root / "demo.status";
    pid = root / "demo.pid";
    fs::create_directories(tmp);
  }
  ~DemoScratch() { remove_tree(root); }
};

// A script that runs the demo as `./run demo` does, from a terminal (its output
// appended to `out`) and a build folder of its own for its log, after the shell
// lines `before`; it writes its pid and, at the end, the demo's status.
fs::path demo_wrapper(const DemoScratch& s, const std::string& before) {
  const fs::path build = s.root / "build";
  fs::create_directories(build);
  for (const char* program : {"brindlemoth-launcher", "brindlemoth-devserver"})
    fs::create_symlink(fs::path(build_dir()) / program, build / program);
  const fs::path demo = fs::path(std::getenv("BM_SOURCE_DIR")) / "tools/demo.sh";
  put(s.root / "demo-wrapper.sh",
      "#!/bin/sh\ntrap : INT\necho $$ > '" + s.pid.string() + "'\n" + before + "'" + demo.string() +
          "' '" + build.string() + "' >> '" + s.out.string() + "' 2>&1\necho $? > '" +
          s.status.string() + "'\n",
      fs::perms(0755));
  return s.root / "demo-wrapper.sh";
}

// Starts the demo; the driver takes the window. Without `display` the demo
// brings its own X server.
void start_demo(Launcher& app, const DemoScratch& s, bool display = true) {
  const fs::path wrapper = demo_wrapper(s, display ? "" : "unset DISPLAY WAYLAND_DISPLAY\n");
  ASSERT_OK(app.start_driver());
  json::Value browser = json::Value::object();
  browser.add("binary", wrapper.string());
  browser.add("args", json::Value::array());
  json::Value always = json::Value::object();
  always.add("webkitgtk:browserOptions", std::move(browser));
  json::Value caps = json::Value::object();
  caps.add("alwaysMatch", std::move(always));
  ASSERT_OK(app.driver().new_session(caps));
  ASSERT_OK(app.driver().set_script_timeout(300000));
  ASSERT_OK(app.wait_until("document.querySelector('#pair')", 120000));
}

// The demo has ended and left no process (of those it ran before, `started`)
// and no file.
void expect_nothing_left(const DemoScratch& s, const std::vector<Process>& started) {
  EXPECT_EQ(read(s.out).find("cannot remove"), std::string::npos) << read(s.out);
  EXPECT_EQ(processes_of(s.tmp), std::vector<Process>{}) << "the demo left these running";
  std::vector<Process> left_running;
  for (const Process& p : started)
    if (start_of(p.first) == p.second) left_running.push_back(p);
  EXPECT_EQ(left_running, std::vector<Process>{})
      << "of the processes the demo had started, these still run";
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(s.tmp)) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<std::string>{}) << "the demo left its own files behind";
}

// After Ctrl+C: the demo ended well and left nothing.
void expect_clean_end(const DemoScratch& s, const std::vector<Process>& started) {
  ASSERT_TRUE(appears(s.status)) << "the demo did not end on Ctrl+C: " << read(s.out);
  EXPECT_EQ(read(s.status), "0\n") << read(s.out);
  EXPECT_EQ(read(s.out).find("ended with status"), std::string::npos) << read(s.out);
  expect_nothing_left(s, started);
}

TEST_F(E2eDemo, PairsPlaysAndEndsWithoutTouchingTheMembersLauncher) {
  ASSERT_OK(start_);
  ASSERT_OK(
      credentials::store(service::kCredentialService, service::kCredentialAccount, kMemberToken));
  DemoScratch s;
  Launcher app(
      {.env = {{"DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address()}, {"TMPDIR", s.tmp.string()}}});
  const fs::path home = app.home(), config = home / ".config", data = app.data_home();

  // The member's own handlers and what they start.
  const std::string mimeapps =
      "[Default Applications]\n"
      "x-scheme-handler/http=member-browser.desktop\n"
      "x-scheme-handler/https=member-browser.desktop\n"
      "x-scheme-handler/brindlemoth=com.brindlemoth.launcher.desktop\n";
  put(config / "mimeapps.list", mimeapps);
  const fs::path browser_log = s.root / "browser.log", member_log = s.root / "member-launcher.log";
  put(s.root / "browser.sh",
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
  put(s.root / "member-launcher.sh", "#!/bin/sh\necho \"$@\" >> '" + member_log.string() + "'\n",
      fs::perms(0755));
  const std::string browser_entry =
      "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + (s.root / "browser.sh").string() +
      " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  const std::string launcher_entry =
      "[Desktop Entry]\nType=Application\nName=Brindlemoth Launcher\nExec=" +
      (s.root / "member-launcher.sh").string() + " %u\nMimeType=x-scheme-handler/brindlemoth;\n";
  put(data / "applications/member-browser.desktop", browser_entry);
  put(data / "applications/com.brindlemoth.launcher.desktop", launcher_entry);

  ASSERT_NO_FATAL_FAILURE(start_demo(app, s));
  ASSERT_OK(app.click("#pair"));
  ASSERT_TRUE(app.wait_until("document.querySelector('.app-shell')", 120000).ok())
      << "the demo did not pair; the browser did: " << read(browser_log);
  const std::string opened = read(browser_log);
  ASSERT_EQ(opened.substr(0, 7), "opened ");
  EXPECT_NE(opened.find("\napproved\nfollowed\n"), std::string::npos) << opened;
  const std::string page = opened.substr(7, opened.find('\n') - 7);
  EXPECT_NE(read(s.out).find("  Pairing page: " + page + "\n"), std::string::npos)
      << "the terminal does not show the pairing page's address " << page << ": " << read(s.out);

  // A game played in the demo: the launcher starts it in a process group of its own.
  const std::string card = ".cv[data-slug=\"lantern-keep\"] .cv-art";
  ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"browse\"]"));
  ASSERT_OK(app.wait_until("document.querySelector('" + card + "')"));
  ASSERT_OK(app.click(card));
  ASSERT_OK(app.wait_until(
      "document.querySelector('#detail-primary-btn')?.innerText.startsWith('⬇ Install')"));
  ASSERT_OK(app.click("#detail-primary-btn"));
  ASSERT_OK(app.wait_until("document.querySelector('#detail-primary-btn')?.innerText === '▶ Play'",
                           600000));
  ASSERT_OK(app.click("#detail-primary-btn"));
  ASSERT_OK(
      app.wait_until("document.querySelector('#detail-primary-btn')?.innerText === '■ Stop'"));
  bool game_running = false;
  for (pid_t pid : processes_homed_in(s.tmp)) {
    std::error_code ec;
    const std::string cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
    if (cwd.find("/BrindlemothGames/lantern-keep/") != std::string::npos) game_running = true;
  }
  ASSERT_TRUE(game_running) << "no process of the game runs in its folder";
  // The demo's D-Bus session listens inside its folder, where a killed bus leaves nothing.
  int launchers = 0;
  for (pid_t pid : processes_homed_in(s.tmp)) {
    const std::string argv0 = read("/proc/" + std::to_string(pid) + "/cmdline").c_str();
    if (!argv0.ends_with("/brindlemoth-launcher")) continue;
    ++launchers;
    EXPECT_EQ(environment_value(pid, "DBUS_SESSION_BUS_ADDRESS")
                  .rfind("unix:path=" + s.tmp.string() + "/", 0),
              0u);
  }
  EXPECT_EQ(launchers, 1);

  const std::vector<Process> started = processes_of(s.tmp);
  ASSERT_NO_FATAL_FAILURE(press_ctrl_c(s.pid));
  ASSERT_NO_FATAL_FAILURE(expect_clean_end(s, started));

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
}

// The launcher ends by itself with a failure (here the display it is given
// has no X server): the demo says so and ends with the launcher's status,
// leaving nothing behind.
TEST_F(E2eDemo, EndsWithTheLaunchersStatusWhenTheLauncherFails) {
  DemoScratch s;
  const fs::path wrapper = demo_wrapper(
      s, "export TMPDIR='" + s.tmp.string() +
             "' DISPLAY=:" + std::to_string(60000 + getpid() % 5000) + "\nunset WAYLAND_DISPLAY\n");
  ASSERT_EQ(std::system(("'" + wrapper.string() + "' < /dev/null").c_str()), 0);
  ASSERT_TRUE(appears(s.status)) << read(s.out);
  EXPECT_EQ(read(s.status), "1\n") << read(s.out);
  EXPECT_NE(read(s.out).find("The launcher ended with status 1; see "), std::string::npos)
      << read(s.out);
  EXPECT_NE(read(s.root / "build/demo.log").find("cannot open display"), std::string::npos)
      << read(s.root / "build/demo.log");
  ASSERT_NO_FATAL_FAILURE(expect_nothing_left(s, {}));
}

// A folder made by hand that lacks a program, or links to none (a link made from
// `command -v` of a program not on PATH): one line says which, and nothing starts.
TEST_F(E2eDemo, RefusesAFolderWithoutItsPrograms) {
  struct Case {
    const char* what;
    const char* program;
    bool dangling;  // else missing
  };
  for (const Case& c : {Case{"a link to nothing", "brindlemoth-launcher", true},
                        Case{"no service", "brindlemoth-devserver", false}}) {
    SCOPED_TRACE(c.what);
    DemoScratch s;
    const fs::path wrapper = demo_wrapper(s, "export TMPDIR='" + s.tmp.string() + "'\n");
    const fs::path program = s.root / "build" / c.program;
    fs::remove(program);
    if (c.dangling) fs::create_symlink(s.root / "nowhere" / c.program, program);
    ASSERT_EQ(std::system(("'" + wrapper.string() + "' < /dev/null").c_str()), 0);
    ASSERT_TRUE(appears(s.status)) << read(s.out);
    EXPECT_EQ(read(s.status), "1\n") << read(s.out);
    EXPECT_NE(read(s.out).find("demo: no program at " + program.string() +
                               " (missing, or a link to nothing): link it there by its full path"),
              std::string::npos)
        << read(s.out);
    EXPECT_FALSE(fs::exists(s.root / "build/demo.log"));
    ASSERT_NO_FATAL_FAILURE(expect_nothing_left(s, {}));
  }
}

// Root on a machine without a display whose only browser is Debian's Chromium,
// as in a container or a fresh virtual machine: the member approves in the
// Chromium the demo opens (which refuses to start as root with its sandbox),
// and Ctrl+C while it is still open ends everything.
TEST_F(E2eDemo, AsRootPairsThroughChromiumAndEndsItOnCtrlC) {
  if (geteuid() != 0) GTEST_SKIP() << "runs as root only";
  if (!fs::exists("/usr/share/applications/chromium.desktop")) GTEST_SKIP() << "no Chromium";
  ASSERT_OK(start_);
  DemoScratch s;
  Launcher app({.env = {{"DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address()},
                        {"TMPDIR", s.tmp.string()},
                        {"XDG_DATA_DIRS", "/usr/share"}}});
  ASSERT_NO_FATAL_FAILURE(start_demo(app, s, false));
  ASSERT_OK(app.click("#pair"));
  ASSERT_TRUE(shows(s.out, "  Pairing page: http://127.0.0.1:")) << read(s.out);
  EXPECT_TRUE(app.wait_until("document.querySelector('.login-wait')?.innerText === "
                             "'Waiting for confirmation…'")
                  .ok());

  // The demo's own screen, where its launcher and Chromium show.
  std::string x;
  for (pid_t pid : processes_homed_in(s.tmp)) {
    const std::string argv0 = read("/proc/" + std::to_string(pid) + "/cmdline").c_str();
    if (argv0.ends_with("/brindlemoth-launcher"))
      x = "DISPLAY='" + environment_value(pid, "DISPLAY") + "' XAUTHORITY='" +
          environment_value(pid, "XAUTHORITY") + "' xdotool ";
  }
  ASSERT_FALSE(x.empty());
  // Chromium's window names the page it shows.
  const std::string search = x + "search --name '^Pair your launcher - Chromium$' > '" +
                             (s.root / "window").string() + "'";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  bool shown = false;
  while (!(shown = std::system(search.c_str()) == 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(shown) << "Chromium never showed the pairing page; the demo's log: "
                     << read(s.root / "build/demo.log");
  const std::string window = read(s.root / "window").substr(0, read(s.root / "window").find('\n'));
  // The member's keys: Tab onto "Approve", Enter. A window that shows its
  // title before its page takes keys loses them, so the member tries again.
  bool paired = false;
  for (int attempt = 0; attempt < 4 && !paired; ++attempt) {
    ASSERT_EQ(
        std::system((x + "windowfocus --sync " + window + " key --delay 100 Tab Return").c_str()),
        0);
    paired = app.wait_until("document.querySelector('.app-shell')", 30000).ok();
  }
  ASSERT_TRUE(paired) << "approving in Chromium did not pair the demo";
  int browsers = 0;
  for (const Process& p : processes_of(s.tmp))
    if (read("/proc/" + std::to_string(p.first) + "/cmdline")
            .starts_with("/usr/lib/chromium/chromium"))
      ++browsers;
  ASSERT_GT(browsers, 0) << "Chromium is no longer open";

  const std::vector<Process> started = processes_of(s.tmp);
  ASSERT_NO_FATAL_FAILURE(press_ctrl_c(s.pid));
  ASSERT_NO_FATAL_FAILURE(expect_clean_end(s, started));
}

}  // namespace
}  // namespace bm::e2e
