// The launcher started as a member starts it (no WebDriver, no automation),
// signed in through a stored token, timed from the screen's own pixels:
// program start to first content painted and to the shell drawn (Home with its
// pictures, the picture settled), with 30 and 1,000 games; next to a bare
// WebKitGTK window of the same size loading one static page, in the same run.
// Then CPU seconds over 30 s idle on Home, Library, a detail page and Sprites
// with a Live2D character, each moving one also with the keyboard focus in
// another window over a corner of the launcher's; and the summed PSS of the
// program and its web and network processes idle on Home and after visiting
// every tab twenty times, each beside the bare window's.
// usage: start_bench [runs]   (inside an X server: bench/start_bench.sh)
// BM_BENCH_SHOTS names a folder for the pictures each phase ends on (and the
// calibration's, and any screen not reached); BM_BENCH_TIMELINE, with it, one
// for a frame every 250 ms of the first run's starts.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "devserver/dev_server.h"
#include "devserver/routes.h"
#include "devserver/sprite_routes.h"
#include "launcher_fixture.h"
#include "platform/gpu.h"
#include "proc_usage.h"
#include "screen_watch.h"
#include "service/test_keyring.h"
#include "sign_in.h"
#include "signed_in_demo.h"
#include "x_window.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bm::e2e::Launcher;

constexpr int kWidth = 1380, kHeight = 880;  // the launcher's window
// A picture that stays this long, but for endless pulses, is drawn: shorter
// than a turn of Home's carousel, which starts again at each redraw.
constexpr double kSettledMs = 4000;
constexpr double kSame = 0.01;   // share of still blocks that may differ
constexpr double kChange = 0.3;  // share of blocks that tells another screen
constexpr int kIdleSeconds = 30;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string bench_dir() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

// A member's environment: a home of its own, the keyring's bus, no automation.
std::vector<std::string> member_env(const std::string& home, const std::string& bus,
                                    const std::string& origin, const std::string& app_id) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env.erase("BRINDLEMOTH_AUTOMATION");
  env.erase("GTK_MODULES");
  env["HOME"] = home;
  env["XDG_DATA_HOME"] = home + "/.local/share";
  env["XDG_CONFIG_HOME"] = home + "/.config";
  env["XDG_CACHE_HOME"] = home + "/.cache";
  env["BRINDLEMOTH_APP_ID"] = app_id;
  env["BRINDLEMOTH_SERVICE_ORIGIN"] = origin;
  env["DBUS_SESSION_BUS_ADDRESS"] = bus;
  env["NO_AT_BRIDGE"] = "1";
  env["MESA_SHADER_CACHE_DISABLE"] = "true";
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

pid_t spawn_group(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  return pid;
}

void end_group(pid_t pid) {
  kill(-pid, SIGTERM);
  for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

struct Start {
  double first_ms = 0;    // first frame with content
  double settled_ms = 0;  // first frame of the picture that then stays
  double cpu_s = 0;       // CPU seconds of the processes until then
  std::string failure;    // why the start does not count; empty when it does
  bench::Thumbnail settled_picture{};
};

// Alive, and not a zombie waiting for its parent.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
}

bool web_engine_process(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name.rfind("WebKit", 0) == 0;
}

// Why the program is not the one that started, whole: it ended, or one of
// the web engine's processes it started ended (the page then reloads, or
// stays frozen); empty while all live.
std::string ended(pid_t pid, const std::vector<pid_t>& engine) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid)
    return WIFSIGNALED(status) ? "the program died of signal " + std::to_string(WTERMSIG(status))
                               : "the program exited with " + std::to_string(WEXITSTATUS(status));
  for (pid_t p : engine)
    if (!alive(p)) return "its web engine process " + std::to_string(p) + " ended";
  return "";
}

struct Frame {
  bench::Thumbnail picture{};
  double cpu;
};

// Looking back from the last frame over kSettledMs: blocks that left the last
// frame's colour and came back to it are pulses (marked in `pulsing`); answers
// the share of the other blocks that changed for good in that time.
double settling(const std::vector<Frame>& frames, std::vector<bool>& pulsing) {
  const bench::Thumbnail& now = frames.back().picture;
  const size_t blocks = now.rgb.size() / 3;
  std::vector<char> state(blocks, 0);  // 0 the same so far, 1 differed, 2 came back
  for (auto f = frames.rbegin(); f != frames.rend(); ++f) {
    if (now.at_ms - f->picture.at_ms > kSettledMs) break;
    for (size_t i = 0; i < blocks; ++i) {
      const bool differs = bench::block_differs(f->picture, now, i);
      if (differs && state[i] == 0) state[i] = 1;
      if (!differs && state[i] == 1) state[i] = 2;
    }
  }
  pulsing.assign(blocks, false);
  size_t changed = 0;
  for (size_t i = 0; i < blocks; ++i) pulsing[i] = state[i] == 2, changed += state[i] == 1;
  return double(changed) / double(blocks);
}

// Polls the screen from the program's start until its picture has stayed the
// same but for pulses for kSettledMs; with `changes`, only once the first picture (a loading
// screen) gave way to another. The processes are
// ended afterwards.
bool time_start(bench::ScreenWatch& screen, const std::vector<std::string>& args,
                const std::vector<std::string>& env, bool changes, Start& out,
                const std::string& shot) {
  screen.grab();
  if (screen.last_has_content()) return std::fprintf(stderr, "the screen is not empty\n"), false;
  std::vector<Frame> frames;
  const auto t0 = Clock::now();
  const pid_t pid = spawn_group(args, env);
  if (pid < 0) return std::fprintf(stderr, "cannot start %s\n", args[0].c_str()), false;
  std::vector<pid_t> tree{pid}, engine;
  bool settled = false, changed = !changes;
  std::vector<bool> pulsing;
  const char* timeline = std::getenv("BM_BENCH_TIMELINE");
  double saved_ms = -1000;
  for (int poll = 0; !settled; ++poll) {
    if (poll % 20 == 0) {
      tree = bench::process_tree(pid);
      for (pid_t p : tree)
        if (std::find(engine.begin(), engine.end(), p) == engine.end() && web_engine_process(p))
          engine.push_back(p);
      out.failure = ended(pid, engine);
      if (!out.failure.empty()) break;
    }
    bench::Thumbnail t = screen.grab();
    t.at_ms = ms_between(t0, Clock::now());
    if (t.at_ms > 90000) {
      out.failure = "the picture did not settle in 90 s";
      break;
    }
    if (frames.empty() && !screen.last_has_content()) continue;
    if (frames.empty()) out.first_ms = t.at_ms;
    if (timeline && !shot.empty() && t.at_ms - saved_ms >= 250) {
      saved_ms = t.at_ms;
      char name[64];
      std::snprintf(name, sizeof name, "/%s-%05.0f.ppm", fs::path(shot).stem().c_str(), t.at_ms);
      screen.save_last(std::string(timeline) + name);
    }
    frames.push_back({std::move(t), bench::cpu_seconds(tree)});
    const Frame& now = frames.back();
    changed = changed || bench::difference(frames.front().picture, now.picture, {}) > kChange;
    if (changed && now.picture.at_ms - out.first_ms >= kSettledMs && poll % 10 == 0)
      settled = settling(frames, pulsing) <= kSame;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  if (settled) {
    // The first frame from which every frame matches the last but for the pulses.
    size_t i = frames.size() - 1;
    while (i > 0 &&
           bench::difference(frames[i - 1].picture, frames.back().picture, pulsing) <= kSame)
      --i;
    out.settled_ms = frames[i].picture.at_ms;
    out.cpu_s = frames[i].cpu;
    out.settled_picture = frames.back().picture;
    if (!shot.empty()) screen.save_last(shot);
    out.failure = ended(pid, engine);
  }
  end_group(pid);
  for (int i = 0; i < 200; ++i) {  // until the window is gone from the screen
    screen.grab();
    if (!screen.last_has_content()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

// CPU seconds the processes under `root` use over kIdleSeconds.
double idle_cpu(pid_t root) {
  auto tree = bench::process_tree(root);
  const double before = bench::cpu_seconds(tree);
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  return bench::cpu_seconds(tree) - before;
}

// ---- Idle, driven as a member drives it ----------------------------------------

// A command of our own (xdotool) run to its end; true when it succeeded.
bool run_tool(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid = -1;
  const bool spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; spawned && (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, n);
  close(pipe_fds[0]);
  int status = 1;
  if (spawned) waitpid(pid, &status, 0);
  if (out) *out = text;
  return spawned && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A press of the first button at a point of the window, through the X
// server's test extension, as a hand on the mouse gives it; the pointer then
// leaves the window, so that no hover effect stays.
bool x_click(const bench::ScreenWatch& screen, int x, int y) {
  return run_tool({"xdotool", "mousemove", "--sync", std::to_string(screen.left() + x),
                   std::to_string(screen.top() + y), "click", "1", "mousemove", "0", "0"});
}

// One screen of the idle phase: the click that reaches it from the screen
// before (window pixels, from the calibration run), and its picture there
// with the blocks that moved while it was watched.
struct Step {
  std::string name;
  std::string selector;   // what the calibration run clicks
  std::string condition;  // in the page, once the screen is reached
  bool measured = true;
  int x = 0, y = 0;
  bench::Thumbnail picture{};
  std::vector<bool> moving{};
  bool moves = false;
};

void settle() { std::this_thread::sleep_for(std::chrono::seconds(3)); }

// The picture now, and the blocks that change within two turns of the
// carousel, with their neighbours (a moving edge wanders).
void watch(bench::ScreenWatch& screen, Step& step) {
  settle();
  std::vector<bench::Thumbnail> seen;
  for (int i = 0; i < 8; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(1700));
    seen.push_back(screen.grab());
  }
  const bench::Thumbnail& last = step.picture = seen.back();
  std::vector<bool> moved(last.rgb.size() / 3, false);
  for (const auto& other : seen)
    for (size_t b = 0; b < moved.size(); ++b)
      if (bench::block_differs(other, last, b)) moved[b] = step.moves = true;
  step.moving = moved;
  for (int y = 0; y < last.height; ++y)
    for (int x = 0; x < last.width; ++x)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < last.width && ny < last.height &&
              moved[size_t(ny) * last.width + nx])
            step.moving[size_t(y) * last.width + x] = true;
        }
}

// The centre of the element, in window pixels; false when it lies outside the window.
bool centre_of(Launcher& app, const std::string& selector, int& x, int& y) {
  auto args = bm::json::Value::array();
  args.push_back(selector);
  auto r = app.script(
      "const e = document.querySelector(arguments[0]); if (!e) return [];"
      "const r = e.getBoundingClientRect();"
      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
      std::move(args));
  if (!r.ok() || !r->is_array() || r->as_array().size() != 2) return false;
  x = static_cast<int>(r->as_array()[0].as_double());
  y = static_cast<int>(r->as_array()[1].as_double());
  return x > 0 && y > 0 && x < kWidth && y < kHeight;
}

// Through the WebDriver-started launcher: where each control lies and what
// each screen looks like, reached by the driver's own pointer clicks.
bool calibrate(Launcher& app, bench::ScreenWatch& screen, std::vector<Step>& steps,
               const char* shots) {
  for (Step& step : steps) {
    if (!step.selector.empty()) {
      if (!app.wait_until("!window.benchBefore && document.querySelector('" + step.selector + "')",
                          60000)
               .ok() ||
          !centre_of(app, step.selector, step.x, step.y))
        return std::fprintf(stderr, "no %s on screen\n", step.selector.c_str()), false;
      if (!app.click(step.selector).ok())
        return std::fprintf(stderr, "cannot click %s\n", step.selector.c_str()), false;
    }
    if (!app.wait_until(step.condition, 120000).ok()) {
      auto why = app.script("return document.querySelector('main')?.innerText.slice(0, 300);");
      return std::fprintf(stderr, "%s not reached: %s\n", step.name.c_str(),
                          why.ok() && why->is_string() ? why->as_string().c_str() : "?"),
             false;
    }
    watch(screen, step);
    if (shots) screen.save_last(std::string(shots) + "/calibrated-" + step.name + ".ppm");
    std::fprintf(stderr, "calibrated %s at (%d, %d)%s\n", step.name.c_str(), step.x, step.y,
                 step.moves ? ", moving" : "");
  }
  return true;
}

constexpr double kReached = 0.03;  // share of still blocks that may differ from the calibration

// Waits until the screen shows the step's picture (but for its moving blocks).
bool reached(bench::ScreenWatch& screen, const Step& step, int timeout_s, const char* shots) {
  const auto end = Clock::now() + std::chrono::seconds(timeout_s);
  double last = 1;
  while (Clock::now() < end) {
    last = bench::difference(screen.grab(), step.picture, step.moving);
    if (last <= kReached) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "the screen did not reach %s (%.0f %% of the blocks differ)\n",
               step.name.c_str(), 100 * last);
  if (shots) screen.save_last(std::string(shots) + "/unreached-" + step.name + ".ppm");
  return false;
}

// The boot of a driver-started launcher is over (its session restored, its
// library asked): Home is shown.
bool booted_to_home(Launcher& app) {
  if (app.wait_until("document.querySelector('.nav-item.active[data-nav=\"home\"]')", 120000).ok())
    return true;
  return std::fprintf(stderr, "the launcher did not reach Home\n"), false;
}

// The shell a start must settle on, for each library size: Home with its
// content, as a driver-started launcher from a fresh home draws it.
bool calibrate_shells(bench::SignedInDemo& member, bench::ScreenWatch& screen,
                      std::map<int, Step>& shells, const std::vector<int>& sizes,
                      const char* shots) {
  Launcher app(member.options);
  if (!app.start().ok()) return std::fprintf(stderr, "the launcher did not start\n"), false;
  // A scripted answer is for the next request: the first boot's must be done first.
  if (!booted_to_home(app)) return false;
  for (int games : sizes) {
    member.service.script(member.library_path,
                          devserver::Scripted{200, "", bench::library_of(member.games, games)});
    (void)app.script("window.benchBefore = true; location.reload(); return true;");
    Step& step = shells[games];
    step.name = "shell with " + std::to_string(games) + " games";
    step.condition =
        "!window.benchBefore && "
        "document.querySelector('.nav-item.active[data-nav=\"home\"]')";
    std::vector<Step> one{step};
    if (!calibrate(app, screen, one, shots)) return false;
    step = one.front();
  }
  (void)app.driver().delete_session();
  for (int i = 0; i < 200 && (screen.grab(), screen.last_has_content()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return true;
}

struct Idle {
  std::string name;
  double cpu_s = -1;  // -1: the screen was not reached
  bool moves = false;
  double away_s = -1;  // with the focus in another window; -1: not measured
};

// The launcher's visible window of the process, for unmapping it.
std::string window_of(pid_t pid) {
  std::string out;
  run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, &out);
  return out.substr(0, out.find('\n'));
}

}  // namespace

int main(int argc, char** argv) {
  // runs 0: only the idle phase.
  const int runs = argc > 1 ? std::max(0, std::atoi(argv[1])) : 5;
  const char* shots = std::getenv("BM_BENCH_SHOTS");
  bench::ScreenWatch screen;  // the windows open in the middle of the screen
  if (!screen.open_centred(kWidth, kHeight)) return std::fprintf(stderr, "no screen\n"), 1;

  bench::SignedInDemo member;
  if (!member.start("pc")) return 1;
  bm::testing::PrivateKeyring& keyring = member.keyring;
  devserver::DevServer& service = member.service;
  const bm::e2e::LaunchOptions& options = member.options;
  const nlohmann::json& demo = member.games;
  const std::string launcher = Launcher(options).binary();
  const std::string& library_path = member.library_path;
  const std::string page = bench_dir() + "/bare_page.html";
  std::string scratch = (fs::temp_directory_path() / "bm-start-XXXXXX").string();
  if (!mkdtemp(scratch.data())) return 1;

  const bool software = !bm::gpu_present();
  // The calibration's program draws as the member's will: under automation the
  // launcher keeps WebKit's default, which this variable overrides.
  if (software) setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  std::map<int, Step> shells;
  if (runs > 0 && !calibrate_shells(member, screen, shells, {30, 1000}, shots)) return 1;
  unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");

  // Each kind in turn, so that the machine's load falls on all of them alike.
  std::map<std::string, std::vector<Start>> starts;
  int failed = 0;
  // Without a GPU the launcher draws without compositing: a bare window that
  // draws so too stands beside the default one, and one that composites with
  // Skia painting on the processor, the other way WebKit offers such machines.
  std::vector<std::pair<std::string, int>> kinds = {{"bare", 0}, {"30", 30}, {"1000", 1000}};
  if (software) kinds.insert(kinds.begin() + 1, {{"bare-sw", 0}, {"bare-cpu", 0}});
  const auto bare_mode = [](const std::string& kind) -> std::string {
    return kind == "bare-sw" ? "software" : kind == "bare-cpu" ? "cpu" : "default";
  };
  int counter = 0;
  for (int run = 0; run < runs; ++run) {
    for (const auto& [kind, games] : kinds) {
      const std::string home = scratch + "/" + std::to_string(++counter);
      fs::create_directories(home + "/.local/share");
      auto env = member_env(home, keyring.bus_address(), service.origin(),
                            "com.brindlemoth.bench.r" + std::to_string(counter));
      std::vector<std::string> args =
          games ? std::vector<std::string>{launcher}
                : std::vector<std::string>{bench_dir() + "/bare_window", std::to_string(kWidth),
                                           std::to_string(kHeight), page, bare_mode(kind)};
      if (games)
        service.script(library_path, devserver::Scripted{200, "", bench::library_of(demo, games)});
      service.clear_requests();
      Start s;
      const std::string shot = shots && run == 0 ? std::string(shots) + "/" + kind + ".ppm" : "";
      if (!time_start(screen, args, env, games > 0, s, shot)) return 1;
      if (s.failure.empty() && games) {
        const Step& shell = shells[games];
        const double off = bench::difference(s.settled_picture, shell.picture, shell.moving);
        if (off > kReached) {
          s.failure = "the settled picture is not the shell (" +
                      std::to_string(int(100 * off + 0.5)) + " % of the blocks differ)";
        }
      }
      const auto requests = service.requests();
      int asked = 0;
      for (const auto& r : requests) asked += r.path == library_path;
      if (games && asked != 1)
        std::fprintf(stderr, "warning: the library was asked %d times\n", asked);
      if (!s.failure.empty()) {
        ++failed;
        std::fprintf(stderr, "run %d %-5s: failed, not timed: %s\n", run + 1, kind.c_str(),
                     s.failure.c_str());
        fs::remove_all(home);
        continue;
      }
      std::fprintf(stderr,
                   "run %d %-5s: first content %6.0f ms, settled %6.0f ms, %5.2f CPU s, %zu "
                   "requests\n",
                   run + 1, kind.c_str(), s.first_ms, s.settled_ms, s.cpu_s, requests.size());
      starts[kind].push_back(s);
      fs::remove_all(home);
    }
  }
  auto med = [&](const std::string& kind, double Start::*field) {
    std::vector<double> v;
    for (const Start& s : starts[kind]) v.push_back(s.*field);
    return median(v);
  };
  std::fprintf(stderr, "the starts are timed; now idle on each tab\n");
  // The floor is the bare window drawn the way the launcher draws here.
  const std::string floor_kind = software ? "bare-sw" : "bare";
  const double floor = med(floor_kind, &Start::first_ms);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("start_bench: %d runs each, medians from program start, decided from the screen\n",
              runs);
  std::printf("  load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  const auto row = [&](const std::string& label, const std::string& kind) {
    if (starts[kind].empty()) {
      std::printf("  %-46s no start counted of %d", label.c_str(), runs);
      return;
    }
    std::printf("  %-46s %7.0f ms %7.0f ms %7.2f %10.2f", label.c_str(),
                med(kind, &Start::first_ms), med(kind, &Start::settled_ms),
                med(kind, &Start::settled_ms) / floor, med(kind, &Start::cpu_s));
    if (starts[kind].size() != size_t(runs))
      std::printf("   (%zu of %d starts counted)", starts[kind].size(), runs);
  };
  if (runs > 0) {
    std::printf("  %-46s %9s %9s %7s %10s\n", "", "content", "settled", "ratio", "CPU s");
    row(software ? "bare window, drawn alike (floor)" : "bare window, static page (floor)",
        floor_kind);
    std::printf("\n");
    if (software) {
      row("bare window, composited in software GL", "bare");
      std::printf("\n");
      row("bare window, composited, Skia on the CPU", "bare-cpu");
      std::printf("\n");
    }
    for (const char* kind : {"30", "1000"}) {
      row(std::string("launcher, shell with ") + kind + " games", kind);
      std::printf("   (goal: at most 2.0 x the bare window %s)\n",
                  software ? "drawn alike" : "composited");
    }
    if (software)
      std::printf(
          "  (no GPU here: the launcher draws without compositing, as the floor does; the "
          "ratio is settled over the floor's content)\n");
    if (failed) std::printf("  %d starts failed and are not timed (see above)\n", failed);
  }

  // Idle: the bare windows first (a still page, and the same page with one
  // small pulse), then the launcher as a member starts it, driven by X input.
  double bare_pss = 0;
  auto bare_idle = [&](const std::string& file, const std::string& name, bool keep_pss,
                       const char* mode) {
    const std::string home = scratch + "/bare-idle";
    fs::create_directories(home + "/.local/share");
    pid_t pid = spawn_group(
        {bench_dir() + "/bare_window", std::to_string(kWidth), std::to_string(kHeight), file, mode},
        member_env(home, keyring.bus_address(), service.origin(), "com.brindlemoth.bench.bare"));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double cpu = idle_cpu(pid);
    if (keep_pss) bare_pss = bench::pss_mib(bench::process_tree(pid));
    if (shots) screen.grab(), screen.save_last(std::string(shots) + "/idle-" + name + ".ppm");
    end_group(pid);
    fs::remove_all(home);
    return cpu;
  };
  const std::string pulse_page = bench_dir() + "/pulse_page.html";
  const double bare_cpu = bare_idle(page, "bare", true, "default");
  const double pulse_cpu = bare_idle(pulse_page, "pulse", false, "default");
  const double pulse_sw_cpu = software ? bare_idle(pulse_page, "pulse-sw", false, "software") : 0;
  const double pulse_skia_cpu = software ? bare_idle(pulse_page, "pulse-cpu", false, "cpu") : 0;

  // The moving floor: one pulse drawn the way the launcher draws here.
  const double moving_floor = software ? pulse_sw_cpu : pulse_cpu;
  if (software) setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  Launcher app(options);
  if (!app.start().ok()) return std::fprintf(stderr, "the launcher did not start\n"), 1;
  unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  if (!booted_to_home(app)) return 1;  // an install asked before the session is restored fails
  auto root = app.script("return window.__BRINDLEMOTH__.defaultInstallRoot;");
  if (!root.ok() || !root->is_string()) return std::fprintf(stderr, "no install root\n"), 1;
  const std::string folder = root->as_string() + "/" + devserver::kSpriteDemoSlug;
  auto installed = app.invoke("install_game", nlohmann::json{{"slug", devserver::kSpriteDemoSlug},
                                                             {"platform", "pc"},
                                                             {"installDir", folder}}
                                                  .dump());
  if (!installed.ok) return std::fprintf(stderr, "no install: %s\n", installed.error.c_str()), 1;
  // One more game installed at an older build, so that its page offers the update.
  const std::string index_path = app.app_data_dir() + "/installed.json";
  nlohmann::json index = nlohmann::json::parse(std::ifstream(index_path));
  std::string older;
  for (const auto& g : demo) {
    if (g["slug"] != devserver::kSpriteDemoSlug && g.value("unlocked", false)) {
      older = g["slug"];
      fs::create_directories(app.home() + "/games/" + older);
      index.push_back({{"slug", older},
                       {"installPath", app.home() + "/games/" + older},
                       {"version", "0.0.1"},
                       {"platform", "pc"}});
      break;
    }
  }
  std::ofstream(index_path) << index.dump();
  service.script(library_path, devserver::Scripted{200, "", bench::library_of(demo, 30)});
  // Marked, so that the waits below see the reloaded page and not this one.
  (void)app.script("window.benchBefore = true; location.reload(); return true;");

  const auto nav = [](const std::string& tab) { return ".nav-item[data-nav=\"" + tab + "\"]"; };
  const auto active = [](const std::string& tab) {
    return "document.querySelector('.nav-item.active[data-nav=\"" + tab + "\"]')";
  };
  const std::string card = ".cv[data-slug=\"" + older + "\"]";
  const std::string haru = ".cast-row[data-char=\"haru\"]";
  std::vector<Step> steps = {
      {"Home", nav("home"), active("home")},
      {"Library", nav("library"), active("library")},
      {"detail page, update available", card,
       "document.querySelector('.detail-view .btn-update-cta')"},
      {"Sprites", nav("sprites"), "document.querySelector('" + haru + "')", false},
      {"Sprites, Live2D character", haru,
       "document.getElementById('l2d-status')?.hidden === true && "
       "document.getElementById('l2d-canvas')?.width > 1"},
  };
  if (!calibrate(app, screen, steps, shots)) return 1;
  // Where every tab's entry lies, for the visits.
  std::vector<std::pair<int, int>> tab_points;
  auto tabs = app.script(
      "return [...document.querySelectorAll('.nav-item[data-nav]')].map((n) => n.dataset.nav);");
  for (size_t i = 0; tabs.ok() && tabs->is_array() && i < tabs->as_array().size(); ++i) {
    int x = 0, y = 0;
    if (centre_of(app, nav(tabs->as_array()[i].as_string()), x, y)) tab_points.push_back({x, y});
  }
  (void)app.driver().delete_session();  // the calibration's program ends; its home stays
  for (int i = 0; i < 200 && (screen.grab(), screen.last_has_content()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // The member's launcher: the same home, identifier, keyring and library, no driver.
  service.script(library_path, devserver::Scripted{200, "", bench::library_of(demo, 30)});
  const pid_t pid = spawn_group(
      {launcher}, member_env(app.home(), keyring.bus_address(), service.origin(), app.app_id()));
  if (pid < 0) return std::fprintf(stderr, "cannot start %s\n", launcher.c_str()), 1;
  std::vector<Idle> idle;
  double home_pss = 0;
  bool on_track = reached(screen, steps[0], 120, shots);
  // The member is in the launcher's window: it has the keyboard focus.
  const std::string window = window_of(pid);
  on_track = on_track && bm::e2e::focus_window(window);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (i > 0 && on_track)
      on_track = x_click(screen, step.x, step.y) && reached(screen, step, 120, shots);
    if (!step.measured) continue;
    Idle row{step.name, -1, step.moves};
    if (on_track) {
      settle();
      row.cpu_s = idle_cpu(pid);
      if (shots)
        screen.grab(), screen.save_last(std::string(shots) + "/idle-" + std::to_string(i) + ".ppm");
    }
    if (on_track && step.moves) {
      // The member goes to another program, whose window lies over a corner of this one.
      bm::e2e::OtherWindow other(screen.left(), screen.top(), 480, 320);
      if (other.take_focus()) {
        settle();
        row.away_s = idle_cpu(pid);
        const std::string shot = "/idle-away-" + std::to_string(i) + ".ppm";
        if (shots) screen.grab(), screen.save_last(shots + shot);
      }
      on_track = bm::e2e::focus_window(window);
    }
    if (on_track && step.moves) on_track = reached(screen, step, 60, shots);
    if (i == 0) home_pss = bench::pss_mib(bench::process_tree(pid));
    idle.push_back(row);
  }
  // The same Live2D screen with the window unmapped.
  if (on_track && !window.empty() && run_tool({"xdotool", "windowunmap", "--sync", window})) {
    settle();
    idle.push_back({"Sprites, Live2D, window hidden", idle_cpu(pid), false});
    run_tool({"xdotool", "windowmap", "--sync", window});
    reached(screen, steps.back(), 60, shots);
  }

  // Every tab twenty times, each entered once its picture changed (or after 3 s).
  for (int round = 0; round < 20; ++round) {
    for (const auto& [x, y] : tab_points) {
      const bench::Thumbnail before = screen.grab();
      x_click(screen, x, y);
      for (int i = 0; i < 60 && bench::difference(screen.grab(), before, {}) < 0.02; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (!tab_points.empty()) x_click(screen, tab_points[0].first, tab_points[0].second);
  settle();
  const double visited_pss = bench::pss_mib(bench::process_tree(pid));
  end_group(pid);

  getloadavg(load, 3);
  std::fflush(stdout);
  std::printf("  idle %d s, CPU of the program, web and network processes (load average %.2f):\n",
              kIdleSeconds, load[0]);
  const auto share = [](double cpu) { return 100 * cpu / kIdleSeconds; };
  std::printf("    %-38s %6.2f s (%5.1f %% of a core)\n", "bare window, still (floor)", bare_cpu,
              share(bare_cpu));
  std::printf(
      "    %-38s %6.2f s (%5.1f %% of a core)\n",
      software ? "bare window, one pulse, composited" : "bare window, one pulse (moving floor)",
      pulse_cpu, share(pulse_cpu));
  if (software) {
    std::printf("    %-38s %6.2f s (%5.1f %% of a core)\n", "one pulse, drawn alike (moving floor)",
                pulse_sw_cpu, share(pulse_sw_cpu));
    std::printf("    %-38s %6.2f s (%5.1f %% of a core)\n", "bare window, one pulse, Skia on CPU",
                pulse_skia_cpu, share(pulse_skia_cpu));
  }
  for (const Idle& row : idle) {
    if (row.cpu_s < 0) {
      std::printf("    %-38s not reached\n", row.name.c_str());
      continue;
    }
    const double floor_cpu = row.moves ? moving_floor : bare_cpu;
    std::printf("    %-38s %6.2f s (%5.1f %% of a core, %+6.1f beyond the %s floor; goal: +2.0)\n",
                row.name.c_str(), row.cpu_s, share(row.cpu_s), share(row.cpu_s - floor_cpu),
                row.moves ? "moving" : "still");
    if (row.away_s >= 0)
      std::printf(
          "    %-38s %6.2f s (%5.1f %% of a core, %+6.1f beyond the still floor; goal: +2.0)\n",
          "  the focus in another window over it", row.away_s, share(row.away_s),
          share(row.away_s - bare_cpu));
  }
  std::printf("  PSS of the program, web and network processes:\n");
  std::printf("    %-38s %6.0f MiB\n", "bare window (floor)", bare_pss);
  std::printf("    %-38s %6.0f MiB (%.2f x floor; goal: at most 2)\n", "Home, idle", home_pss,
              home_pss / bare_pss);
  std::printf("    %-38s %6.0f MiB (%.2f x floor)\n", "Home, after every tab 20 times", visited_pss,
              visited_pss / bare_pss);
  fs::remove_all(scratch);
  return failed ? 1 : 0;
}
