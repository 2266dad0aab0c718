// The real launcher against a hostile service on loopback.
//
// memory: signed in, its library request answered with 64 MiB of small numbers,
// 63 MiB of tiny tokens under an ignored key (just under the answer cap), a
// Content-Length of 1 GiB and a 1 GiB chunked body with no length; for each,
// the peak RSS (VmHWM) and the highest PSS seen of the program and of its web
// process, and the text the page shows, beside the same for a normal library.
//
// pairing: the waiting screen of a sign-in polling a service that accepts and
// never answers, for a number of minutes; the program's open descriptors and
// threads every 30 s, and their maximum.
//
// sprites: the same launcher asking for a game's published sprite manifest,
// answered with the demo manifest, 64 MiB (the bound), a byte more, a
// Content-Length of 10^12, an endless chunked body and an endless 503; the
// peaks as above and what the command answered, and whether the launcher's
// peak at the bound stays within twice the answer and 200 MB.
//
// usage: hostile_service_bench [memory|sprites|pairing|all] [pairing minutes, default 15]
//        (inside a desktop session: bench/hostile_service_bench.sh)
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devserver/dev_server.h"
#include "devserver/raw_answer.h"
#include "devserver/routes.h"
#include "devserver/sprite_routes.h"
#include "launcher_fixture.h"
#include "proc_usage.h"
#include "service/test_keyring.h"
#include "signed_in_demo.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bm::e2e::Launcher;

constexpr uint64_t kMiB = 1u << 20;

// A number field ("VmHWM:", "Threads:") of /proc/PID/status; -1 once it is gone.
long status_field(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  return -1;
}

long open_descriptors(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  long n = 0;
  while (const dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

std::string exe_of(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// The first process under `root` whose program's name ends in `name`.
pid_t descendant_running(pid_t root, const std::string& name) {
  for (pid_t p : bench::process_tree(root)) {
    const std::string exe = exe_of(p);
    if (exe.size() >= name.size() && exe.compare(exe.size() - name.size(), name.size(), name) == 0)
      return p;
  }
  return -1;
}

bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

void print_load() {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("  load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

struct Peak {
  double hwm_mib = -1;  // VmHWM as last read while the process lived
  double pss_mib = 0;   // the highest PSS sampled
  void sample(pid_t pid) {
    if (!alive(pid)) return;
    const long hwm = status_field(pid, "VmHWM:");
    if (hwm >= 0) hwm_mib = double(hwm) / 1024;
    pss_mib = std::max(pss_mib, bench::pss_mib({pid}));
  }
};

struct MemoryCase {
  std::string name;
  std::optional<devserver::Scripted> answer;  // none: the service's own library
};

devserver::Scripted streamed(std::string body, uint64_t bytes = 0, bool chunked = false) {
  devserver::Scripted answer;
  answer.body = std::move(body);
  answer.stream_bytes = bytes;
  answer.chunked = chunked;
  return answer;
}

// `prefix`, then `token` repeated, then `suffix`, `size` bytes in all (blanks pad).
std::string answer_of(const std::string& prefix, const std::string& token,
                      const std::string& suffix, uint64_t size) {
  std::string out = prefix;
  out.reserve(size);
  const uint64_t count = (size - prefix.size() - suffix.size()) / token.size();
  for (uint64_t i = 0; i < count; ++i) out += token;
  out.append(size - suffix.size() - out.size(), ' ');
  return out + suffix;
}

// What the page shows of its library: its error text, or that it is shown.
constexpr char kLibraryShown[] =
    "const e = document.querySelector('.loader.error');"
    "if (e) return e.textContent;"
    "return document.querySelector('.app-shell') ? '(the library is shown)' : null;";

// Starts a signed-in launcher, polls `shown_js` until it answers a text, and
// prints the peaks meanwhile; answers the launcher's peak RSS in MiB.
std::optional<double> measure(const bm::e2e::LaunchOptions& options, const MemoryCase& c,
             const std::string& shown_js = kLibraryShown) {
  Launcher app(options);
  if (!app.start().ok()) return std::fprintf(stderr, "%s: no start\n", c.name.c_str()), std::nullopt;
  const pid_t program = descendant_running(getpid(), "/brindlemoth-launcher");
  if (program < 0) return std::fprintf(stderr, "no launcher process\n"), std::nullopt;
  Peak launcher, web;
  std::string shown = "(nothing within 180 s)";
  const auto t0 = Clock::now();
  while (Clock::now() - t0 < std::chrono::seconds(180)) {
    const pid_t web_pid = descendant_running(program, "WebKitWebProcess");
    launcher.sample(program);
    web.sample(web_pid);
    if (!alive(program)) {
      shown = "(the launcher ended)";
      break;
    }
    auto r = app.script(shown_js);
    if (r.ok() && r->is_string()) {
      shown = r->as_string();
      std::this_thread::sleep_for(std::chrono::seconds(1));  // a last sample once settled
      launcher.sample(program);
      web.sample(descendant_running(program, "WebKitWebProcess"));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  if (shown.size() > 90) shown = shown.substr(0, 90) + "…";
  std::printf("  %-44s %7.0f %7.0f %7.0f %7.0f %5.1f s  %s\n", c.name.c_str(), launcher.hwm_mib,
              launcher.pss_mib, web.hwm_mib, web.pss_mib, took, shown.c_str());
  std::fflush(stdout);
  return launcher.hwm_mib;
}

int memory_part() {
  bench::SignedInDemo demo;
  if (!demo.start("pc")) return 1;
  devserver::DevServer& service = demo.service;
  const bm::e2e::LaunchOptions& options = demo.options;
  const std::string& library = demo.library_path;

  const uint64_t gib = 1024 * kMiB;
  std::vector<MemoryCase> cases;
  cases.push_back({"normal library (demo games)", std::nullopt});
  cases.push_back({"64 MiB of small numbers", streamed(answer_of("[", "1,", "10]", 64 * kMiB))});
  cases.push_back(
      {"63 MiB of tiny tokens under an ignored key",
       streamed(answer_of(R"({"tier":2,"games":[],"ignored":[)", "0,", "0]}", 63 * kMiB))});
  cases.push_back({"Content-Length of 1 GiB", streamed("1,", gib)});
  cases.push_back({"1 GiB chunked, no length", streamed("1,", gib, true)});

  std::printf("hostile_service_bench memory: the launcher signed in, its library answered so\n");
  print_load();
  std::printf("  %-44s %7s %7s %7s %7s %7s  %s\n", "library answer (memory in MiB)", "VmHWM", "PSS",
              "web HWM", "web PSS", "shown", "the page's text");
  for (const MemoryCase& c : cases) {
    if (c.answer) service.script(library, *c.answer);
    if (!measure(options, c)) return 1;
  }
  print_load();
  return 0;
}

// Asks for the published sprite manifest once the bridge is up; answers what
// came back, its length rather than its text.
std::string sprite_probe() {
  return std::string(R"JS(
    if (!window.__spriteProbe) {
      if (!window.__BRINDLEMOTH__) return null;
      window.__spriteProbe = {};
      window.__BRINDLEMOTH__.invoke('sprite_published_get', {slug: ')JS") +
         devserver::kSpriteDemoSlug + R"JS(', platform: 'pc'}).then(
        (v) => window.__spriteProbe.done =
            v === null ? '(null)' : '(a text of ' + v.length + ' characters)',
        (e) => window.__spriteProbe.done = 'error ' + e);
    }
    return window.__spriteProbe.done || null;)JS";
}

int sprites_part() {
  bench::SignedInDemo demo;
  if (!demo.start("pc")) return 1;
  const std::string sprites = demo.service.api("/sprites").substr(demo.service.origin().size());
  const uint64_t endless = 1'000'000'000'000;
  std::vector<MemoryCase> cases;
  cases.push_back({"the demo manifest", std::nullopt});
  const size_t at_bound = cases.size();
  cases.push_back({"64 MiB manifest (the bound)",
                   streamed(answer_of(R"({"manifestVersion":1,"pad":")", "ab", "\"}", 64 * kMiB))});
  cases.push_back({"64 MiB + 1 byte", streamed("ab", 64 * kMiB + 1)});
  cases.push_back({"Content-Length of 10^12", streamed("ab", endless)});
  cases.push_back({"endless chunked body", streamed("ab", endless, true)});
  devserver::Scripted unavailable = streamed("ab", endless, true);
  unavailable.status = 503;
  cases.push_back({"endless 503 body", unavailable});

  std::printf(
      "hostile_service_bench sprites: the launcher signed in, its sprite lookup answered so\n");
  print_load();
  std::printf("  %-44s %7s %7s %7s %7s %7s  %s\n", "sprite answer (memory in MiB)", "VmHWM", "PSS",
              "web HWM", "web PSS", "shown", "the command's answer");
  std::optional<double> peak_at_bound;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].answer) demo.service.script(sprites, *cases[i].answer);
    std::optional<double> peak = measure(demo.options, cases[i], sprite_probe());
    if (!peak) return 1;
    if (i == at_bound) peak_at_bound = peak;
  }
  // Every answer of the service may cost twice its size and 200 MB at most.
  const double bound = (2.0 * 64 * kMiB + 200e6) / kMiB;
  std::printf("  the launcher at the bound: %.0f MiB, within twice the answer and 200 MB (%.0f MiB): %s\n",
              *peak_at_bound, bound, *peak_at_bound <= bound ? "yes" : "NO");
  print_load();
  return 0;
}

int pairing_part(double minutes) {
  devserver::RawAnswer silent("");  // reads each request, never answers
  silent.then(devserver::RawAnswer::After::kHold);
  if (!silent.start()) return std::fprintf(stderr, "no silent service\n"), 1;
  Launcher app({.service_origin = silent.origin(), .env = {}});
  if (!app.start().ok()) return std::fprintf(stderr, "no start\n"), 1;
  // A sign-in begun before: the page resumes its waiting screen and polls.
  if (!app.wait_until("document.querySelector('.login')").ok() ||
      !app.script("localStorage.setItem('zrk_pair_code', 'bench-pending'); return true;").ok() ||
      !app.script("location.reload(); return true;").ok() ||
      !app.wait_until("document.querySelector('.login-wait')").ok())
    return std::fprintf(stderr, "no waiting screen\n"), 1;
  const pid_t program = descendant_running(getpid(), "/brindlemoth-launcher");
  if (program < 0) return std::fprintf(stderr, "no launcher process\n"), 1;

  std::printf(
      "hostile_service_bench pairing: the waiting screen against a silent service, "
      "%.1f min\n",
      minutes);
  print_load();
  std::printf("  %6s %12s %8s %12s %16s\n", "s", "descriptors", "threads", "polls sent",
              "connections open");
  long max_fds = 0, max_threads = 0;
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::milliseconds(long(minutes * 60000));
  for (auto next = t0;; next += std::chrono::seconds(30)) {
    std::this_thread::sleep_until(std::min(next, end));
    if (!alive(program)) return std::fprintf(stderr, "the launcher ended\n"), 1;
    const long fds = open_descriptors(program), threads = status_field(program, "Threads:");
    max_fds = std::max(max_fds, fds);
    max_threads = std::max(max_threads, threads);
    const double at = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("  %6.0f %12ld %8ld %12zu %16d\n", at, fds, threads, silent.heads().size(),
                silent.open_connections());
    std::fflush(stdout);
    if (next >= end) break;
  }
  auto waiting = app.script("return !!document.querySelector('.login-wait');");
  std::printf("  maximum: %ld descriptors, %ld threads; the waiting screen %s\n", max_fds,
              max_threads,
              waiting.ok() && waiting->is_bool() && waiting->as_bool() ? "still shown" : "gone");
  print_load();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string part = argc > 1 ? argv[1] : "all";
  const double minutes = argc > 2 ? std::atof(argv[2]) : 15;
  if (part != "all" && part != "memory" && part != "sprites" && part != "pairing")
    return std::fprintf(stderr,
                        "usage: hostile_service_bench [memory|sprites|pairing|all] [minutes]\n"),
           2;
  int status = 0;
  if (part == "all" || part == "memory") status |= memory_part();
  if (part == "all" || part == "sprites") status |= sprites_part();
  if ((part == "all" || part == "pairing") && minutes > 0) status |= pairing_part(minutes);
  return status;
}
