// Start of the real launcher window until its shell is drawn with a library of
// 1,000 games from the local publisher service, next to the same start until
// the window's first screen is drawn (the page loaded, nothing fetched): the
// floor that the program, its web process and the page cost anyway.
// usage: boot_bench [runs]   (inside a desktop session: bench/boot_bench.sh)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "devserver/dev_server.h"
#include "launcher_fixture.h"
#include "signed_in_demo.h"

namespace {

using Clock = std::chrono::steady_clock;
using bm::e2e::Launcher;

constexpr int kGames = 1000;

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

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  bench::SignedInDemo demo;
  if (!demo.start("mac")) return 1;
  const std::string library = bench::library_of(demo.games, kGames);

  std::vector<double> first, shell;
  for (int run = 0; run < runs; ++run) {
    demo.service.script(demo.library_path, devserver::Scripted{200, "", library});
    Launcher app(demo.options);  // a home and application identifier of its own
    if (!app.start_driver().ok()) return std::fprintf(stderr, "no driver\n"), 1;
    auto t0 = Clock::now();
    if (!app.driver().new_session(app.session_capabilities()).ok())
      return std::fprintf(stderr, "the launcher did not start\n"), 1;
    if (!poll(app, "document.querySelector('.boot-loader, .login, .app-shell')") || !painted(app))
      return std::fprintf(stderr, "no first screen\n"), 1;
    first.push_back(ms_since(t0));
    if (!poll(app,
              "document.querySelector('.app-shell .nav-item.active') && "
              "document.querySelector('#ma').childElementCount > 0") ||
        !painted(app))
      return std::fprintf(stderr, "the shell was not drawn\n"), 1;
    shell.push_back(ms_since(t0));
    auto count =
        app.script("return document.querySelector('#upgrade-btn').textContent.match(/\\d+/)[0];");
    std::fprintf(stderr, "run %d: first screen %.0f ms, shell %.0f ms (%s locked)\n", run + 1,
                 first.back(), shell.back(), count.ok() ? count->dump().c_str() : "?");
  }
  const double floor = median(first), boot = median(shell);
  std::printf("boot_bench: %d runs, medians from program start\n", runs);
  std::printf("  window's first screen (floor):  %7.0f ms\n", floor);
  std::printf("  shell with %d games:          %7.0f ms\n", kGames, boot);
  std::printf("  ratio: %.2f (goal: at most 1.5)\n", boot / floor);
  return 0;
}
