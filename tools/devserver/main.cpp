// brindlemoth-devserver --port N --data DIR: the local publisher service.
// Benchmarks add: --grant TOKEN (a bearer accepted without signing in),
// --publish LIST (a release described by a list file, release_list.h),
// --refuse-bundle STATUS (the bundle answers that status) and --delay-ms N
// (every answer waits N ms before its first byte). The demo adds --rate-kib N
// (downloads and bundles flow at about N KiB/s, so progress can be watched).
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
    "                             [--refuse-bundle STATUS] [--delay-ms N] [--rate-kib N]\n";

bool number(const char* text, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 1 << 20) return false;
  out = static_cast<int>(v);
  return true;
}

// Every file and blob published so far, and every bundle, in timed pieces.
void pace_downloads(devserver::DevServer& server, int kib_per_s) {
  constexpr size_t kFilePiece = 64 * 1024;
  constexpr int kBundlePieceKib = 256;  // the bundle stream's own piece size
  devserver::ReleaseStore& store = devserver::release_store(server);
  const devserver::DownloadKnob paced{
      .chunk = kFilePiece,
      .chunk_delay_ms = static_cast<int>(kFilePiece / 1024 * 1000 / kib_per_s)};
  for (const devserver::Release& r : store.all()) {
    for (const devserver::ReleaseFile& f : r.files) store.set_knob(f.path, paced);
    for (const auto& blob : r.blobs) store.set_knob(blob.first, paced);
  }
  devserver::BundleKnob bundle = devserver::bundle_knob(server);
  bundle.piece_delay_ms = kBundlePieceKib * 1000 / kib_per_s;
  devserver::set_bundle_knob(server, bundle);
}

}  // namespace

int main(int argc, char** argv) {
  devserver::Options options;
  std::vector<std::string> grants, lists;
  int refuse_bundle = 0;
  int rate_kib = 0;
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
    } else if (arg == "--rate-kib" && has_value) {
      ok = number(argv[++i], rate_kib) && rate_kib > 0;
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
  if (rate_kib > 0) pace_downloads(server, rate_kib);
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
