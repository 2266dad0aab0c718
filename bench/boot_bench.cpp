// Start of the real launcher window until its shell is drawn with a library of
// 1,000 games from the local publisher service, next to the same start until
// the window's first screen is drawn (the page loaded, nothing fetched): the
// floor that the program, its web process and the page cost anyway. Then the
// same start with 10 installed PC builds of 5,000 files each in the games
// folder, and `scan_installs` (which every start and Refresh calls, holding the
// window) over those builds recorded as "pc", recorded as "mac", and found anew.
// usage: boot_bench [runs]   (inside a desktop session: bench/boot_bench.sh)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devserver/dev_server.h"
#include "launcher_fixture.h"
#include "library/install_index.h"
#include "pc_builds.h"
#include "signed_in_demo.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bm::e2e::Launcher;

constexpr int kGames = 1000;
constexpr int kBuilds = 10;
constexpr int kBuildFiles = 5000;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool poll(Launcher& app, const std::string& condition) {
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    auto v = app.script("return !!(" + condition + ");");
    if (v.ok() && v->is_bool() && v->as_bool()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool painted(Launcher& app) {
  return app.driver()
      .execute_async(
          "const done = arguments[0];"
          "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
      .ok();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct StartTimes {
  double first = 0;
  double shell = 0;
};

// Starts the program of `app` and times its first screen and its drawn shell.
std::optional<StartTimes> time_start(Launcher& app) {
  if (!app.start_driver().ok()) return std::fprintf(stderr, "no driver\n"), std::nullopt;
  StartTimes t;
  auto t0 = Clock::now();
  if (!app.driver().new_session(app.session_capabilities()).ok())
    return std::fprintf(stderr, "the launcher did not start\n"), std::nullopt;
  if (!poll(app, "document.querySelector('.boot-loader, .login, .app-shell')") || !painted(app))
    return std::fprintf(stderr, "no first screen\n"), std::nullopt;
  t.first = ms_since(t0);
  if (!poll(app,
            "document.querySelector('.app-shell .nav-item.active') && "
            "document.querySelector('#ma').childElementCount > 0") ||
      !painted(app))
    return std::fprintf(stderr, "the shell was not drawn\n"), std::nullopt;
  t.shell = ms_since(t0);
  return t;
}

std::string index_of(const Launcher& app) { return app.app_data_dir() + "/installed.json"; }

// Records every build in the index of `app` at `root`/<slug>, as an install left it.
bool record_builds(const Launcher& app, const std::vector<bench::PcBuild>& builds,
                   const fs::path& root) {
  for (const bench::PcBuild& b : builds) {
    auto s =
        bm::library::upsert_index_p(index_of(app), b.slug, (root / b.slug).string(), "1.0", "pc");
    if (!s.ok()) return std::fprintf(stderr, "index: %s\n", s.error().c_str()), false;
  }
  return true;
}

// One `scan_installs` over `root`, called as the page calls it, in ms; < 0 on failure.
double timed_scan(Launcher& app, const fs::path& root) {
  const std::string args = nlohmann::json{{"root", root.string()}}.dump();
  auto t0 = Clock::now();
  auto a = app.invoke("scan_installs", args);
  const double ms = ms_since(t0);
  if (!a.ok) return std::fprintf(stderr, "scan_installs: %s\n", a.error.c_str()), -1;
  return ms;
}

struct ScanTimes {
  std::vector<double> as_mac, as_pc, found_pc;
};

// Alternates the scans in one launcher, so that each kind sees the same machine.
bool time_scans(Launcher& app, const std::vector<bench::PcBuild>& builds, const fs::path& root,
                int runs, ScanTimes& out) {
  auto scan = [&](std::vector<double>* into) {
    const double ms = timed_scan(app, root);
    if (ms >= 0 && into) into->push_back(ms);
    return ms >= 0;
  };
  // Warm the cache, and record both kinds once.
  if (!bench::mark_builds(builds, "mac") || !scan(nullptr)) return false;
  if (!bench::mark_builds(builds, "pc") || !scan(nullptr)) return false;
  for (int run = 0; run < runs; ++run) {
    for (const bench::PcBuild& b : builds) {
      if (!bm::library::remove_index_p(index_of(app), b.slug, "pc").ok()) return false;
    }
    if (!scan(&out.found_pc) || !scan(&out.as_pc)) return false;
    if (!bench::mark_builds(builds, "mac") || !scan(&out.as_mac)) return false;
    if (!bench::mark_builds(builds, "pc")) return false;
    std::fprintf(stderr, "scan %d: recorded pc %.0f ms, recorded mac %.0f ms, found pc %.0f ms\n",
                 run + 1, out.as_pc.back(), out.as_mac.back(), out.found_pc.back());
  }
  return true;
}

// The first `count` slugs of the grown library.
std::vector<std::string> slugs_of(const std::string& library, int count) {
  std::vector<std::string> out;
  const nlohmann::json parsed = nlohmann::json::parse(library);
  for (const auto& g : parsed["games"]) {
    if (static_cast<int>(out.size()) == count) break;
    out.push_back(g["slug"].get<std::string>());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  bench::SignedInDemo demo;
  if (!demo.start("mac")) return 1;
  const std::string library = bench::library_of(demo.games, kGames);

  const fs::path builds_root = fs::temp_directory_path() / "pc-builds";
  const std::vector<bench::PcBuild> builds =
      bench::write_pc_builds(builds_root, slugs_of(library, kBuilds), kBuildFiles);
  if (builds.size() != kBuilds) return std::fprintf(stderr, "no PC builds\n"), 1;

  ScanTimes scans;
  {
    Launcher app(demo.options);
    if (!app.start().ok()) return std::fprintf(stderr, "the launcher did not start\n"), 1;
    if (!time_scans(app, builds, builds_root, runs, scans)) return 1;
  }

  // Each start has a home of its own; the builds move into it and back out.
  std::vector<double> first, shell, shell_pc;
  auto script_library = [&] {
    demo.service.script(demo.library_path, devserver::Scripted{200, "", library});
  };
  for (int run = 0; run < runs; ++run) {
    std::optional<StartTimes> bare, with_builds;
    {
      Launcher app(demo.options);  // a home and application identifier of its own
      script_library();
      bare = time_start(app);
      if (!bare) return 1;
    }
    {
      Launcher app(demo.options);
      const fs::path games = fs::path(app.home()) / "BrindlemothGames";
      std::error_code ec;
      fs::rename(builds_root, games, ec);
      if (ec) return std::fprintf(stderr, "cannot move the builds: %s\n", ec.message().c_str()), 1;
      script_library();
      const fs::path state = games / builds.back().slug / bm::library::kStateFile;
      const auto state_before = fs::last_write_time(state, ec);
      if (record_builds(app, builds, games)) with_builds = time_start(app);
      const bool scanned = fs::last_write_time(state, ec) > state_before;
      fs::rename(games, builds_root, ec);
      if (!with_builds || ec) return 1;
      if (!scanned) return std::fprintf(stderr, "the start did not scan the builds\n"), 1;
    }
    first.push_back(bare->first);
    shell.push_back(bare->shell);
    shell_pc.push_back(with_builds->shell);
    std::fprintf(stderr, "run %d: first screen %.0f ms, shell %.0f ms, with PC builds %.0f ms\n",
                 run + 1, first.back(), shell.back(), shell_pc.back());
  }
  const double floor = median(first), boot = median(shell), boot_pc = median(shell_pc);
  std::printf("boot_bench: %d runs, medians from program start\n", runs);
  std::printf("  window's first screen (floor):  %7.0f ms\n", floor);
  std::printf("  shell with %d games:          %7.0f ms\n", kGames, boot);
  std::printf("  ratio: %.2f (goal: at most 1.5)\n", boot / floor);
  std::printf("  shell with %d games and %d PC builds of %d files: %7.0f ms (%.2f of none)\n",
              kGames, kBuilds, kBuildFiles, boot_pc, boot_pc / boot);
  const double mac = median(scans.as_mac), pc = median(scans.as_pc);
  std::printf("scan_installs over %d builds of %d files, medians of %d:\n", kBuilds, kBuildFiles,
              runs);
  std::printf("  recorded as \"mac\":  %7.0f ms\n", mac);
  std::printf("  recorded as \"pc\":   %7.0f ms\n", pc);
  std::printf("  ratio: %.2f (goal: at most 1.25)\n", pc / mac);
  std::printf("  found anew as \"pc\" (every file walked): %7.0f ms\n", median(scans.found_pc));
  return 0;
}
