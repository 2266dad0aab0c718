/*
 * Runs the launcher in a temporary home and drives its page through WebDriver. The constructor
 * prepares the home and an application id; start() then provides a session bus, starts the driver
 * and opens a session, in which the driver starts the program or attaches to one spawned here.
 * Scripts, clicks, events and screenshots go through driver_ and need that session, while process
 * and window ids come from /proc and xdotool. The destructor closes the session, ends the process
 * groups and then removes the home.
 */
#include "launcher_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "platform/fs.h"
#include "platform/proc_stat.h"
#include "platform/remove_tree_for_test.h"
#include "service/update/minisign.h"

extern char** environ;

namespace bm::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Binding port 0 makes the kernel choose an unused port, which is read back before the socket
// closes; -1 when either call fails. The port is only known to be free at that moment, so another
// process may take it before the caller's child binds it.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// Whether `pid` holds a listening TCP socket (the program listens on no
// other than its inspector server's).
bool listens_on_tcp(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::vector<std::string> sockets;
  // A process that is already gone gives an empty loop here instead of an exception, and the
  // answer is then false.
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    // For "socket:[48213]", 14 characters long, the 8 of the prefix are skipped and 14 - 9 = 5 are
    // kept: 48213, the socket's inode.
    if (target.rfind("socket:[", 0) == 0) sockets.push_back(target.substr(8, target.size() - 9));
  }
  // These tables list the sockets of the whole network namespace, not just this process's, so a
  // listening row counts only when its inode is among those collected above.
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in(proc + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::vector<std::string> f(std::istream_iterator<std::string>(fields), {});
      // sl local remote st tx:rx tr:when retransmits uid timeout inode ...
      if (f.size() < 10 || f[3] != "0A") continue;  // 0A: listening
      for (const std::string& s : sockets)
        if (s == f[9]) return true;
    }
  }
  return false;
}

// Starts `program`; with `own_group`, in a process group of its own, which
// then holds everything it starts in turn.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, bool own_group = false,
                    const std::string& log_path = "") {
  // Both arrays borrow the strings' storage, so the arguments must live until posix_spawn returns,
  // and both end in a null pointer that marks their end. The child gets exactly `env`, with
  // nothing inherited besides.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (own_group) {
    // Group 0 stands for the child's own pid: the returned pid is then also the group's id, and
    // kill(-pid) reaches what the child started.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Only stderr goes to the log. It is appended, so a second attempt keeps what the first one
  // wrote.
  if (!log_path.empty())
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, log_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
  int rc = posix_spawn(&pid, program.c_str(), &files, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return Err("cannot start " + program + ": " + std::strerror(rc));
  return pid;
}

// Waits for `pid` up to `timeout_ms`; its exit status, or an error (it is then killed).
Result<int> wait_exit(pid_t pid, int timeout_ms) {
  // waitpid has no timeout of its own, so the child is polled every 20 ms. `pid` must be an
  // unreaped child of this process; otherwise waitpid fails and its error is returned.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return Err("ended by signal " + std::to_string(WTERMSIG(status)));
    }
    if (r < 0) return Err(std::string("waitpid: ") + std::strerror(errno));
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be held off, so this blocking wait ends soon and leaves no zombie.
      waitpid(pid, &status, 0);
      return Err("did not end within " + std::to_string(timeout_ms) + " ms");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The pid keeps tests that run side by side apart, the counter several launchers in one test:
// process 4120 gets "...p4120_0", then "...p4120_1". The id also serves as a D-Bus name, whose
// parts may not begin with a digit, hence the "p".
std::string unique_app_id() {
  static std::atomic<int> counter{0};
  return "com.brindlemoth.e2e.p" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// The driver appends `done` as the last argument, and the script ends when it is called. A
// rejected command is passed to it as a normal answer too, so invoke() can tell it from a failure
// of the driver. An undefined value becomes null because JSON.stringify gives no text for
// undefined.
constexpr char kInvokeScript[] = R"JS(
  const [cmd, args, done] = arguments;
  window.__BRINDLEMOTH__.invoke(cmd, args).then(
    // As text: the driver's own serialisation does not keep the order of keys.
    (value) => done({ ok: true, json: JSON.stringify(value === undefined ? null : value) }),
    (error) => done({ ok: false,
                      error: typeof error === "string" ? error
                                                       : "(not a text) " + String(error) }));
)JS";

// Payloads collect in the page, one list for each event name, until kEventsScript reads them. A
// page load starts with a new window object, so the lists are gone after it and listen() has to be
// called again.
constexpr char kListenScript[] = R"JS(
  const [event, done] = arguments;
  const all = window.__bmEvents || (window.__bmEvents = {});
  const list = all[event] || (all[event] = []);
  window.__BRINDLEMOTH__.listen(event, (payload) => list.push(payload)).then(
    () => done(true), (error) => done(String(error)));
)JS";

// A picture that fails to decode counts as done, so a broken image cannot hold up a screenshot.
// The first animation frame runs before the pending paint, and the second can only come after it.
constexpr char kPaintedScript[] = R"JS(
  const done = arguments[0];
  const pictures = [...document.images].map((i) => (i.complete ? 0 : i.decode().catch(() => 0)));
  Promise.all([document.fonts.ready, ...pictures]).then(() =>
    requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
)JS";

// An event nobody listened to reads as an empty list.
constexpr char kEventsScript[] =
    "return JSON.stringify(((window.__bmEvents || {})[arguments[0]]) || []);";

}  // namespace

Launcher::Launcher(LaunchOptions options) : options_(std::move(options)) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "bm-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in tmpl itself, and root_ is set only when the directory was made.
  if (mkdtemp(tmpl.data())) root_ = tmpl;
  home_ = root_ + "/home";
  data_home_ = home_ + "/.local/share";
  std::filesystem::create_directories(data_home_);
  std::filesystem::create_directories(home_ + "/.config");
  std::filesystem::create_directories(home_ + "/.cache");
  app_id_ = unique_app_id();
}

Launcher::~Launcher() {
  if (driver_) {
    (void)driver_->delete_session();  // closes the program
    delete driver_;
  }
  if (driver_pid_ > 0) {
    // The program and its web processes are in the driver's group: none of
    // them may outlive the test (they hold its output open). The driver is
    // reaped last, so the group's id cannot pass to another process before.
    kill(driver_pid_, SIGTERM);
    // While the driver runs, waitid returns 0 and leaves si_pid at 0. WNOWAIT leaves an ended
    // driver unreaped: as a zombie it keeps its pid, and so the group's id, taken until the
    // waitpid below.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    siginfo_t info{};
    while (Clock::now() < deadline &&
           waitid(P_PID, driver_pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(-driver_pid_, SIGKILL);
    waitpid(driver_pid_, nullptr, 0);
  }
  // In attached mode the program leads a group of its own, which the kill of the driver's group
  // does not reach.
  if (program_pid_ > 0) {
    kill(program_pid_, SIGTERM);
    (void)wait_exit(program_pid_, 5000);  // kills it when it does not end
    kill(-program_pid_, SIGKILL);         // its web and network processes
  }
  // Games folders a test made read-only stay removable.
  if (!root_.empty()) remove_tree(root_);
}

std::string build_dir() {
  if (const char* build = std::getenv("BM_BUILD_DIR")) return build;
  // Run by hand: this test lives in <build>/tests.
  std::error_code ec;
  // With the test at /work/build/tests/e2e, the first parent is /work/build/tests and the second
  // /work/build.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return self.parent_path().parent_path().string();
}

std::string Launcher::binary() const { return build_dir() + "/brindlemoth-launcher"; }

// Collects the variables in a map where later values replace earlier ones: the test's own
// environment, then the settings that isolate the program, then options_.env, which can override
// both. The driver, an attached program, a second launch and gdbus all get the result, so they
// agree on the application id and the bus.
std::vector<std::string> Launcher::environment() const {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Only the first '=' separates: "A=b=c" is A with the value "b=c".
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["HOME"] = home_;
  env["XDG_DATA_HOME"] = data_home_;
  env["XDG_CONFIG_HOME"] = home_ + "/.config";
  env["XDG_CACHE_HOME"] = home_ + "/.cache";
  env["BRINDLEMOTH_APP_ID"] = app_id_;
  env["BRINDLEMOTH_AUTOMATION"] = "1";
  if (!options_.service_origin.empty()) env["BRINDLEMOTH_SERVICE_ORIGIN"] = options_.service_origin;
  // GTK would load the extra modules an inherited value names.
  env.erase("GTK_MODULES");
  env["NO_AT_BRIDGE"] = "1";                  // no accessibility bus to start
  env["MESA_SHADER_CACHE_DISABLE"] = "true";  // nothing written outside the home
  for (const auto& [k, v] : options_.env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

Status Launcher::start_driver() { return start_driver({}); }

// Tries up to five ports, since one from free_port() can be lost before the driver binds it. On
// success driver_ and driver_pid_ belong to the same running driver; after a failed round the pid
// is -1, so the destructor leaves it alone.
Status Launcher::start_driver(const std::vector<std::string>& args) {
  std::string last_error = "no attempt";
  for (int attempt = 0; attempt < 5; ++attempt) {
    int port = free_port();
    if (port <= 0) continue;
    std::vector<std::string> all{"--port=" + std::to_string(port)};
    all.insert(all.end(), args.begin(), args.end());
    // A driver that cannot be spawned ends the function at once, as another port would not help.
    BM_ASSIGN_OR_RETURN(driver_pid_,
                        spawn("/usr/bin/WebKitWebDriver", all, environment(), /*own_group=*/true,
                              options_.keep_log ? root_ + "/program.log" : ""));
    // An earlier round, or an earlier call by start_in_driver(), may have left a client for
    // another port.
    delete driver_;
    driver_ = new WebDriver("http://127.0.0.1:" + std::to_string(port));
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (driver_->ready()) return Ok();
      int status;
      if (waitpid(driver_pid_, &status, WNOHANG) == driver_pid_) break;  // the port was taken
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    last_error = "WebKitWebDriver did not answer on port " + std::to_string(port);
    kill(-driver_pid_, SIGKILL);
    waitpid(driver_pid_, nullptr, 0);
    driver_pid_ = -1;
  }
  return Err(last_error);
}

Status Launcher::start() {
  if (root_.empty()) return Err("cannot create a temporary home");
  bool own_bus = false;
  // A bus the test names itself is kept. Otherwise the private one's address is added to
  // options_.env, from where environment() hands it on; this must happen before the first spawn. A
  // later start() finds the address there and stays on that bus.
  for (const auto& [key, value] : options_.env) own_bus |= key == "DBUS_SESSION_BUS_ADDRESS";
  if (!own_bus) {
    keyring_ = std::make_unique<bm::testing::PrivateKeyring>();
    BM_TRY(keyring_->start());
    options_.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address());
  }
  if (options_.attach) return start_attached();
  return start_in_driver();
}

Status Launcher::start_in_driver() {
  // The driver picks the program's inspector port and lets it go before the
  // program binds it, so a test running beside this one can take it: the
  // program then serves no inspector and the session reaches the other one's.
  Status last = Ok();
  for (int attempt = 0; attempt < 3; ++attempt) {
    BM_TRY(start_driver());
    last = new_session();
    // This is checked before the session's own result: when the program has its inspector, a
    // failed session has another cause and is returned without a new attempt. Only a lost port
    // leads to another round.
    if (program_serves_inspector()) return last;
    if (last.ok()) last = Err("the session reached a program other than the one it started");
    (void)driver_->delete_session();
    // The group holds the program as well, so the next attempt does not meet the one from this
    // round.
    kill(-driver_pid_, SIGKILL);
    waitpid(driver_pid_, nullptr, 0);
    driver_pid_ = -1;
  }
  return last;
}

// No matching process (-1) counts as not serving.
bool Launcher::program_serves_inspector() const {
  const pid_t pid = program_pid();
  return pid > 0 && listens_on_tcp(pid);
}

// The inspector's port is chosen here, because the program and the driver are started separately
// and both must be told it. The program goes first; attach_again() then waits until it can be
// reached.
Status Launcher::start_attached() {
  const int inspector = free_port();
  if (inspector <= 0) return Err("no free port for the program's inspector server");
  const std::string target = "127.0.0.1:" + std::to_string(inspector);
  std::vector<std::string> env = environment();
  env.push_back("WEBKIT_INSPECTOR_SERVER=" + target);
  BM_ASSIGN_OR_RETURN(program_pid_, spawn(binary(), {}, env, /*own_group=*/true,
                                          options_.keep_log ? root_ + "/program.log" : ""));
  BM_TRY(start_driver({"--target=" + target}));
  return attach_again();
}

Status Launcher::attach_again() {
  auto deadline = Clock::now() + std::chrono::seconds(120);
  // The driver lets go of a session that WebKit ended when it is next used
  // (it allows one at a time).
  while (!driver_->session().empty() && Clock::now() < deadline) {
    // The script's result does not matter: the call only makes the driver notice that the session
    // has ended. With no session open, the loop is skipped.
    Result<json::Value> r = driver_->execute("return true;");
    if (!r.ok() && r.error().find("invalid session id") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The program opens its inspector server at start, and its page loads again
  // after its web process ended: until then a session cannot begin.
  Status last = Ok();
  // The body runs before the deadline is looked at, so one session is tried even when the loop
  // above used up the time.
  do {
    last = new_session();
    if (last.ok()) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  } while (Clock::now() < deadline);
  return last;
}

// Opens a new session with the same driver, home and application id, so the new program finds what
// the old one stored on disk.
Status Launcher::restart() {
  (void)driver_->delete_session();  // may complain that the window went first
  // The old process gives up the single-instance name when it ends; until
  // then a new one would hand over to it and exit.
  auto deadline = Clock::now() + std::chrono::seconds(30);
  Status last = Ok();
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    last = new_session();
    if (last.ok()) return last;
    (void)driver_->delete_session();
  } while (Clock::now() < deadline);
  return last;
}

// Builds {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": ..., "args": []}}}. When
// attaching, the options stay empty: the driver already has its --target and must not start a
// program.
json::Value Launcher::session_capabilities() const {
  json::Value browser = json::Value::object();
  if (!options_.attach) {
    browser.add("binary", binary());
    browser.add("args", json::Value::array());
  }
  json::Value always = json::Value::object();
  always.add("webkitgtk:browserOptions", std::move(browser));
  json::Value caps = json::Value::object();
  caps.add("alwaysMatch", std::move(always));
  return caps;
}

Status Launcher::new_session() {
  BM_TRY(driver_->new_session(session_capabilities()));
  // The timeout belongs to the session, so it is set anew for each one. Its 300000 ms are five
  // minutes, the limit for an asynchronous script such as a slow invoke().
  BM_TRY(driver_->set_script_timeout(300000));
  return wait_for_bridge();
}

Status Launcher::wait_for_bridge() {
  // A loaded machine can take long to start a web process; this is a wait, not a measure.
  auto deadline = Clock::now() + std::chrono::seconds(120);
  std::string last = "no answer";
  while (Clock::now() < deadline) {
    Result<json::Value> r =
        driver_->execute("return document.readyState === 'complete' && !!window.__BRINDLEMOTH__;");
    // An error here is no reason to stop, since the page may still be loading; the latest one is
    // kept for the message.
    if (r.ok() && r->is_bool() && r->as_bool()) return Ok();
    last = r.ok() ? r->dump() : r.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Err("the page's bridge did not appear: " + last);
}

// Calls a command through the page's bridge. Failures of the test's own machinery begin with "test
// error: ", while a command's rejection is passed on unchanged, so a test can compare its text.
Answer Launcher::invoke(const std::string& cmd, const std::string& args_json) {
  Answer out;
  Result<json::Value> args = json::parse(args_json);
  if (!args.ok()) {
    out.error = "test error: bad args JSON: " + args.error();
    return out;
  }
  json::Value list = json::Value::array();
  list.push_back(cmd);
  list.push_back(std::move(*args));
  Result<json::Value> r = driver_->execute_async(kInvokeScript, std::move(list));
  if (!r.ok()) {
    out.error = "test error: " + r.error();
    return out;
  }
  const json::Value* ok = r->find("ok");
  out.ok = ok && ok->is_bool() && ok->as_bool();
  if (out.ok) {
    const json::Value* text = r->find("json");
    // The value arrives as JSON text inside the driver's JSON answer and is parsed a second time
    // here. A command without a result arrives as "null": ok is true and the value is null.
    // Missing text becomes an error and is reported below.
    Result<json::Value> value =
        text && text->is_string() ? json::parse(text->as_string()) : Result<json::Value>(Err(""));
    if (!value.ok()) {
      out.ok = false;
      out.error = "test error: unreadable answer " + r->dump();
      return out;
    }
    out.value = std::move(*value);
  } else {
    const json::Value* e = r->find("error");
    out.error = e && e->is_string() ? e->as_string() : r->dump();
  }
  return out;
}

Status Launcher::listen(const std::string& event) {
  json::Value args = json::Value::array();
  args.push_back(event);
  BM_ASSIGN_OR_RETURN(json::Value r, driver_->execute_async(kListenScript, std::move(args)));
  // The script answers true once the listener is registered, or the error as text.
  if (r.is_bool() && r.as_bool()) return Ok();
  return Err("listen failed: " + r.dump());
}

// Returns all payloads collected so far and does not clear them, so a second call returns the same
// ones again. A failed read also gives an empty list.
std::vector<json::Value> Launcher::events(const std::string& event) {
  json::Value args = json::Value::array();
  args.push_back(event);
  Result<json::Value> r = driver_->execute(kEventsScript, std::move(args));
  if (!r.ok() || !r->is_string()) return {};
  Result<json::Value> list = json::parse(r->as_string());
  if (!list.ok() || !list->is_array()) return {};
  return list->as_array();
}

std::vector<json::Value> Launcher::wait_for_events(const std::string& event, size_t count,
                                                   int timeout_ms) {
  // `count` is the total since listen(), not the number of new events. The result can be shorter
  // after the timeout, or longer when several arrive between two looks, so the caller has to check
  // its size.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<json::Value> got = events(event);
  while (got.size() < count && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = events(event);
  }
  return got;
}

Result<json::Value> Launcher::script(const std::string& js, json::Value args) {
  return driver_->execute(js, std::move(args));
}

Status Launcher::wait_until(const std::string& condition, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string last = "never checked";
  while (Clock::now() < deadline) {
    // The condition must be an expression, not statements: "document.hasFocus()" becomes "return
    // !!(document.hasFocus());". A script error counts as not true yet, which carries the wait
    // over a page load.
    Result<json::Value> v = driver_->execute("return !!(" + condition + ");");
    if (v.ok() && v->is_bool() && v->as_bool()) return Ok();
    last = v.ok() ? v->dump() : v.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Err("still not true after " + std::to_string(timeout_ms) + " ms: " + condition + " (" +
             last + ")");
}

// Compares the answer's JSON text with `want` character by character, as in "[1100,699]". After
// the timeout the last answer is returned as it is, not an error, so the caller still has to
// compare it.
Result<json::Value> Launcher::script_until(const std::string& js, const std::string& want,
                                           int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  Result<json::Value> got = script(js);
  while ((!got.ok() || got->dump() != want) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = script(js);
  }
  return got;
}

namespace {

// A JSON string is also a valid JavaScript literal, so quotes within a selector such as
// [data-nav="home"] cannot end the string early.
std::string js_text(const std::string& s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

json::Value element_ref(const std::string& element) {
  json::Value ref = json::Value::object();
  ref.add(kElementKey, element);
  return ref;
}

json::Value action(const std::string& type) {
  json::Value a = json::Value::object();
  a.add("type", type);
  return a;
}

// Wraps one input device with its steps in the list that perform_actions sends. A pointer also
// states its kind; a key source takes no parameters.
json::Value source(const std::string& type, const std::string& id, json::Value actions) {
  json::Value s = json::Value::object();
  s.add("type", type);
  s.add("id", id);
  if (type == "pointer") {
    json::Value parameters = json::Value::object();
    parameters.add("pointerType", "mouse");
    s.add("parameters", std::move(parameters));
  }
  s.add("actions", std::move(actions));
  json::Value list = json::Value::array();
  list.push_back(std::move(s));
  return list;
}

// The driver's answers when the point it would press is not the element's yet.
bool not_yet_reachable(const std::string& error) {
  for (const char* e : {"element click intercepted", "element not interactable",
                        "stale element reference", "no such element"})
    if (error.find(e) != std::string::npos) return true;
  return false;
}

}  // namespace

// An element that is not laid out, as under display: none, has no client rectangles, so being in
// the document is not enough. The page can still replace the element before the caller uses it,
// which click() allows for.
Result<std::string> Launcher::shown_element(const std::string& selector, int timeout_ms) {
  BM_TRY(wait_until("(() => { const e = document.querySelector(" + js_text(selector) +
                        "); return e && e.getClientRects().length > 0; })()",
                    timeout_ms));
  return driver_->find_element(selector);
}

Status Launcher::click(const std::string& selector, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The element is looked up again in each round, because a redraw makes the old reference
    // stale. This wait has the full timeout_ms to itself, so a click can take longer than
    // timeout_ms in all.
    BM_ASSIGN_OR_RETURN(std::string element, shown_element(selector, timeout_ms));
    Status clicked = driver_->element_click(element);
    if (clicked.ok()) return clicked;
    // Errors other than the four that pass with time end the click at once.
    if (!not_yet_reachable(clicked.error()) || Clock::now() > deadline)
      return Err("click on " + selector + ": " + clicked.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Moves the mouse to the element and, with `press`, presses the left button there for hold_ms.
// Offsets count from the element's centre: a hold of 600 ms aims at (0, -8), a plain click or
// hover at (0, 0).
Status Launcher::pointer(const std::string& selector, bool press, int hold_ms) {
  BM_ASSIGN_OR_RETURN(std::string element, shown_element(selector));
  json::Value steps = json::Value::array();
  json::Value move = action("pointerMove");
  move.add("duration", 120);
  move.add("origin", element_ref(element));
  move.add("x", 0);
  // A long press aims above the centre: the driver's centre lies on the element's
  // bottom edge here, which the pressed button's 1 px shift takes out from under it.
  move.add("y", hold_ms > 0 ? -8 : 0);
  steps.push_back(std::move(move));
  if (press) {
    for (const char* type : {"pointerDown", "pause", "pointerUp"}) {
      json::Value step = action(type);
      if (std::string(type) == "pause")
        step.add("duration", hold_ms);
      else
        step.add("button", 0);
      steps.push_back(std::move(step));
    }
  }
  // Nothing is released afterwards, so the pointer stays over the element and a hover lasts beyond
  // this call.
  Status done = driver_->perform_actions(source("pointer", "mouse", std::move(steps)));
  if (!done.ok()) return Err("pointer at " + selector + ": " + done.error());
  return Ok();
}

Status Launcher::hover(const std::string& selector) { return pointer(selector, false); }

Status Launcher::pointer_click(const std::string& selector) { return pointer(selector, true); }

Status Launcher::press_and_hold(const std::string& selector, int hold_ms) {
  return pointer(selector, true, hold_ms);
}

// The modifier encloses the key: with one, the order is modifier down, key down, key up, modifier
// up. Releasing the actions afterwards clears the driver's input state, so no key stays down for
// the next call.
Status Launcher::press(const std::string& key, const std::string& modifier) {
  json::Value steps = json::Value::array();
  auto stroke = [&](const char* type, const std::string& value) {
    json::Value a = action(type);
    a.add("value", value);
    steps.push_back(std::move(a));
  };
  if (!modifier.empty()) stroke("keyDown", modifier);
  stroke("keyDown", key);
  stroke("keyUp", key);
  if (!modifier.empty()) stroke("keyUp", modifier);
  BM_TRY(driver_->perform_actions(source("key", "keyboard", std::move(steps))));
  return driver_->release_actions();
}

// WebDriver does not empty the field first: the text is added to what it holds.
Status Launcher::type_into(const std::string& selector, const std::string& text) {
  BM_ASSIGN_OR_RETURN(std::string element, shown_element(selector));
  return driver_->element_send_keys(element, text);
}

Result<std::string> Launcher::title() { return driver_->title(); }

Result<std::string> Launcher::url() { return driver_->url(); }

Status Launcher::screenshot(const std::string& name) {
  // What was just drawn reaches the screen after its pictures are decoded and a frame is painted.
  BM_TRY(driver_->execute_async(kPaintedScript));
  BM_ASSIGN_OR_RETURN(json::Value shot,
                      driver_->command("GET", "/session/" + driver_->session() + "/screenshot"));
  if (!shot.is_string()) return Err("no screenshot in " + shot.dump());
  // WebDriver sends the picture as base64 text.
  auto png = service::update::decode_base64(shot.as_string());
  if (!png) return Err("screenshot is not base64");
  // Pictures go beside the binary, not under root_, so they remain after the destructor. The same
  // name replaces the earlier picture.
  std::filesystem::path dir = std::filesystem::path(binary()).parent_path() / "screenshots";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return write_file_atomic((dir / (name + ".png")).string(), *png);
}

Result<WindowSize> Launcher::window_size() {
  BM_ASSIGN_OR_RETURN(json::Value rect, driver_->window_rect());
  const json::Value* w = rect.find("width");
  const json::Value* h = rect.find("height");
  if (!w || !h || !w->is_number() || !h->is_number()) return Err("no size in " + rect.dump());
  return WindowSize{static_cast<int>(w->as_double()), static_cast<int>(h->as_double())};
}

Result<size_t> Launcher::window_count() {
  BM_ASSIGN_OR_RETURN(std::vector<std::string> handles, driver_->window_handles());
  return handles.size();
}

// Empty unless keep_log was set, as the file is not written otherwise.
std::string Launcher::log() const {
  std::ifstream in(root_ + "/program.log");
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

pid_t Launcher::program_pid() const {
  for (const pid_t pid : process_ids()) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    // The link holds the resolved path, so binary() has to be one without symlinks. A process that
    // ended meanwhile gives an empty path and is passed over.
    if (std::filesystem::read_symlink(proc / "exe", ec).string() != binary()) continue;
    std::ifstream in(proc / "environ", std::ios::binary);
    const std::string env((std::istreambuf_iterator<char>(in)), {});
    // Tests running beside this one use the same binary, so the application id decides. Entries in
    // environ end with a null byte; with it in the search, "...p4120_1" does not match
    // "...p4120_12".
    if (env.find("BRINDLEMOTH_APP_ID=" + app_id_ + '\0') == std::string::npos) continue;
    return pid;
  }
  return -1;
}

std::string Launcher::window_id() const {
  const pid_t pid = program_pid();
  if (pid < 0) return "";
  // popen passes on the test's own environment, not environment(), so the search covers the
  // display named there.
  const std::string command = "xdotool search --onlyvisible --pid " + std::to_string(pid);
  // A search walks every window on the display; one that other tests close
  // meanwhile can end it empty-handed, so it is asked again.
  std::string out;
  // Twenty tries have 19 pauses of 250 ms between them, 4.75 s besides the searches themselves.
  for (int attempt = 0; attempt < 20 && out.empty(); ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (FILE* p = popen(command.c_str(), "r")) {
      char line[64];
      if (fgets(line, sizeof line, p)) out = line;
      pclose(p);
    }
  }
  // Only the first window found is used. When none was, find gives npos and the result is the
  // empty string.
  return out.substr(0, out.find('\n'));
}

std::vector<pid_t> Launcher::web_processes() const {
  std::vector<pid_t> found;
  // A driver that started the program has it in its own group; an attached program leads its own.
  const pid_t program_group = options_.attach ? program_pid_ : driver_pid_;
  if (program_group <= 0) return found;
  for (const pid_t pid : process_ids()) {
    const std::optional<ProcStat> stat = read_proc_stat(pid);
    // Linux cuts process names to 15 characters, which takes the last "s" from WebKitWebProcess.
    // The group leaves out the web processes of other tests.
    if (stat && stat->name == "WebKitWebProces" && stat->group == program_group)
      found.push_back(pid);
  }
  return found;
}

// Starts the program a second time with the same application id and bus, so that it hands over to
// the running one, and returns its exit status. A second launch still running after 30 s is killed
// and reported as an error.
Result<int> Launcher::launch_again(const std::vector<std::string>& args) {
  BM_ASSIGN_OR_RETURN(pid_t pid, spawn(binary(), args, environment()));
  BM_ASSIGN_OR_RETURN(int status, wait_exit(pid, 30000));
  // The second launch sends its hand-over without waiting for it to be taken.
  // A call to the running program's application object is answered from its
  // main loop after the hand-over that reached it first, so once it answers,
  // whatever the hand-over sent to the page is on its way ahead of the
  // test's next look at the page.
  std::string object_path = "/" + app_id_;
  // GTK derives the object path from the id: com.brindlemoth.e2e.p4120_0 becomes
  // /com/brindlemoth/e2e/p4120_0.
  for (char& c : object_path)
    if (c == '.') c = '/';
  // DescribeAll only lists the application's actions, so asking changes nothing in the program.
  BM_ASSIGN_OR_RETURN(pid_t call, spawn("/usr/bin/gdbus",
                                        {"call", "--session", "--dest", app_id_, "--object-path",
                                         object_path, "--method", "org.gtk.Actions.DescribeAll"},
                                        environment()));
  BM_ASSIGN_OR_RETURN(int called, wait_exit(call, 30000));
  if (called != 0) return Err("the running program did not answer on the session bus");
  return status;
}

}  // namespace bm::e2e
