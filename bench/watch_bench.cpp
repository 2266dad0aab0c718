// What following games costs: the real launcher, signed in and left on Home,
// for a minute with no game and then for a minute with three games running
// whose start scripts backgrounded their program and ended (so each watcher
// follows a process group rather than its child), among about 2,000 other
// processes; the CPU time of the launcher's own process over each minute, in
// per cent of a core, and that of the watcher threads alone (the threads that
// came with the games, from their schedstat) against the bound of 0.5 %.
// usage: watch_bench [seconds per phase, default 60] [processes, default 2000]
//        (inside a desktop session: bench/watch_bench.sh)
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library/folder_files.h"
#include "library/install_index.h"
#include "platform/proc_stat.h"
#include "proc_usage.h"
#include "signed_in_demo.h"

namespace {

namespace fs = std::filesystem;
using bm::e2e::Launcher;

constexpr double kBoundPercent = 0.5;
constexpr int kGames = 3;

// Other processes, each asleep until the bench ends (or dies: they go with it).
std::vector<pid_t> start_sleepers(int count) {
  std::vector<pid_t> out;
  const pid_t bench = getpid();
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid < 0) break;
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != bench) _exit(0);
      for (;;) pause();
    }
    out.push_back(pid);
  }
  return out;
}

void end_sleepers(const std::vector<pid_t>& pids) {
  for (const pid_t pid : pids) kill(pid, SIGKILL);
  for (const pid_t pid : pids) waitpid(pid, nullptr, 0);
}

// Installed game `slug` in the launcher's data folder: its start script
// leaves its program in the background, writes its id and ends.
bool install(const Launcher& app, const std::string& slug) {
  const fs::path dir = fs::path(app.home()) / "games" / slug;
  fs::create_directories(dir);
  const fs::path exe = dir / "Game.exe";
  std::ofstream(exe) << "#!/bin/sh\nsleep 100000 &\necho $! > game.pid\nexit 0\n";
  fs::permissions(exe, fs::perms(0755));
  return bm::library::write_state(dir, {{"Game.exe", 0, "", std::nullopt}}).ok() &&
         bm::library::upsert_index_p(bm::library::index_path(app.app_data_dir()), slug,
                                     dir.string(), "1.0", "pc")
             .ok();
}

// The id the game's program wrote (up to 10 s), or 0.
int game_pid(const Launcher& app, const std::string& slug) {
  for (int i = 0; i < 200; ++i) {
    int pid = 0;
    std::ifstream(fs::path(app.home()) / "games" / slug / "game.pid") >> pid;
    if (pid) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// The threads of `program` now.
std::set<std::string> threads_of(pid_t program) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(program) + "/task", ec))
    out.insert(e.path().filename().string());
  return out;
}

// The nanoseconds on a CPU of the threads `tids` of `program` so far.
double thread_ns(pid_t program, const std::set<std::string>& tids) {
  double ns = 0;
  for (const std::string& tid : tids) {
    std::ifstream in("/proc/" + std::to_string(program) + "/task/" + tid + "/schedstat");
    double run = 0;
    if (in >> run) ns += run;
  }
  return ns;
}

// The launcher process's CPU over `seconds`, in per cent of a core, and that
// of its threads `tids` alone.
std::pair<double, double> cpu_percent(pid_t program, int seconds,
                                      const std::set<std::string>& tids = {}) {
  const double before = bench::cpu_seconds({program}), threads_before = thread_ns(program, tids);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return {100.0 * (bench::cpu_seconds({program}) - before) / seconds,
          100.0 * (thread_ns(program, tids) - threads_before) / 1e9 / seconds};
}

std::string args_of(const std::string& slug) {
  return R"({"slug":")" + slug + R"(","platform":"pc"})";
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int wanted = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int present = static_cast<int>(bm::process_ids().size());
  // Forked before any thread starts.
  const std::vector<pid_t> sleepers = start_sleepers(std::max(0, wanted - present));

  bench::SignedInDemo demo;
  if (!demo.start("pc")) return end_sleepers(sleepers), 1;
  Launcher app(demo.options);
  std::vector<std::string> slugs;
  for (int i = 0; i < kGames; ++i) slugs.push_back("watched-" + std::to_string(i));
  for (const std::string& slug : slugs)
    if (!install(app, slug)) return std::fprintf(stderr, "no install\n"), end_sleepers(sleepers), 1;
  if (!app.start().ok() || !app.wait_until("document.querySelector('.app-shell')").ok())
    return std::fprintf(stderr, "the launcher did not start\n"), end_sleepers(sleepers), 1;
  const pid_t program = app.program_pid();
  if (program <= 0) return std::fprintf(stderr, "no launcher\n"), end_sleepers(sleepers), 1;
  std::this_thread::sleep_for(std::chrono::seconds(5));  // Home settles

  std::printf("watch_bench: %zu processes, %d s per phase\n", bm::process_ids().size(), seconds);
  const double idle = cpu_percent(program, seconds).first;
  std::printf("  no game:          %6.3f %% of a core\n", idle);
  const std::set<std::string> before = threads_of(program);

  std::vector<int> games;
  for (const std::string& slug : slugs) {
    const bm::e2e::Answer a = app.invoke("launch_game", args_of(slug));
    if (!a.ok) return std::fprintf(stderr, "launch: %s\n", a.error.c_str()), 1;
    games.push_back(game_pid(app, slug));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the scripts have ended
  std::set<std::string> watchers;
  for (const std::string& tid : threads_of(program))
    if (!before.contains(tid)) watchers.insert(tid);
  const auto [watched, cost] = cpu_percent(program, seconds, watchers);
  const std::string running = app.invoke("running_games").value.dump();
  std::printf("  %d games running: %6.3f %% of a core (%s)\n", kGames, watched, running.c_str());
  std::printf("  the process's difference: %.3f %% of a core\n", watched - idle);
  std::printf("  the watchers' cost (their %zu threads): %.3f %% of a core (bound %.1f %%): %s\n",
              watchers.size(), cost, kBoundPercent,
              cost < kBoundPercent ? "within" : "OVER THE BOUND");

  for (const std::string& slug : slugs) (void)app.invoke("stop_game", args_of(slug));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Whatever a failed stop left is no longer the launcher's child.
  for (const int pid : games)
    if (const std::optional<bm::ProcStat> stat = pid > 0 ? bm::read_proc_stat(pid) : std::nullopt)
      kill(-stat->group, SIGKILL);
  end_sleepers(sleepers);
  return cost < kBoundPercent ? 0 : 1;
}
