// brindlemoth-devserver --port N --data DIR: the local publisher service.
// Benchmarks add: --grant TOKEN (a bearer accepted without signing in),
// --publish LIST (a release described by a list file, release_list.h),
// --refuse-bundle STATUS (the bundle answers that status) and --delay-ms N
// (every answer waits N ms before its first byte).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bundle_routes.h"
#include "dev_server.h"
#include "release_list.h"
#include "releases.h"
#include "routes.h"

namespace {

constexpr char kUsage[] =
    "usage: brindlemoth-devserver --port N --data DIR [--grant TOKEN] [--publish LIST]\n"
    "                             [--refuse-bundle STATUS] [--delay-ms N]\n";

bool number(const char* text, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 1 << 20) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  devserver::Options options;
  std::vector<std::string> grants, lists;
  int refuse_bundle = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    bool ok = has_value;
    if (arg == "--port" && has_value) {
      ok = number(argv[++i], options.port);
    } else if (arg == "--data" && has_value) {
      options.data_dir = argv[++i];
    } else if (arg == "--grant" && has_value) {
      grants.push_back(argv[++i]);
    } else if (arg == "--publish" && has_value) {
      lists.push_back(argv[++i]);
    } else if (arg == "--refuse-bundle" && has_value) {
      ok = number(argv[++i], refuse_bundle) && refuse_bundle >= 400 && refuse_bundle <= 599;
    } else if (arg == "--delay-ms" && has_value) {
      ok = number(argv[++i], options.answer_delay_ms);
    } else {
      ok = false;
    }
    if (!ok) {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  devserver::DevServer server(options);
  devserver::add_all_routes(server);
  for (const std::string& token : grants) server.grant_token(token);
  for (const std::string& list : lists) {
    std::string error;
    std::optional<devserver::Release> release = devserver::read_release_list(list, error);
    if (!release) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
    devserver::release_store(server).put(std::move(*release));
  }
  if (refuse_bundle != 0) {
    devserver::BundleKnob refuse;
    refuse.refuse_status = refuse_bundle;
    devserver::set_bundle_knob(server, refuse);
  }
  if (!server.start()) {
    std::fprintf(stderr, "cannot listen on %s:%d\n", options.host.c_str(), options.port);
    return 1;
  }
  std::printf("listening on %s\n", server.origin().c_str());
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  server.stop();
  return 0;
}
