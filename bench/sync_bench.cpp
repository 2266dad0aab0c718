// Driver of bench/sync_bench.sh.
//   sync_bench generate <root> <list>
//     writes about 1 GiB in 5,000 files of mixed sizes under <root> and their
//     "path<TAB>size<TAB>sha256" lines to <list>;
//   sync_bench install <root> <list> <files origin> <dir> bundle|perfile
//     installs that file set into <dir> through the engine: manifest, signing
//     and the bundle stream from an in-process local service reading <root>,
//     the per-file downloads from <files origin> (nginx). "perfile" makes the
//     service refuse the bundle.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bundle_routes.h"
#include "dev_server.h"
#include "engine/install_driver.h"
#include "install_routes.h"
#include "platform/sha256.h"
#include "releases.h"

namespace {

namespace fs = std::filesystem;

// Incompressible bytes, fast: xorshift64*.
void fill(std::string& buf, uint64_t& state) {
  for (size_t i = 0; i + 8 <= buf.size(); i += 8) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    uint64_t v = state * 2685821657736338717ull;
    std::memcpy(&buf[i], &v, 8);
  }
}

int generate(const fs::path& root, const fs::path& list_path) {
  std::mt19937 rng(11);
  auto between = [&](uint64_t lo, uint64_t hi) {
    return std::uniform_int_distribution<uint64_t>(lo, hi)(rng);
  };
  std::vector<uint64_t> sizes;
  for (int i = 0; i < 4900; ++i) sizes.push_back(between(1 << 10, 64 << 10));
  for (int i = 0; i < 80; ++i) sizes.push_back(between(1 << 20, 8 << 20));
  for (int i = 0; i < 20; ++i) sizes.push_back(between(16 << 20, 32 << 20));
  std::shuffle(sizes.begin(), sizes.end(), rng);
  std::ofstream list(list_path);
  std::string buf(1 << 20, '\0');
  uint64_t state = 0x9e3779b97f4a7c15ull, total = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "d%02zu/s%02zu/f%04zu.bin", i % 50, i % 7, i);
    fs::create_directories((root / rel).parent_path());
    std::ofstream out(root / rel, std::ios::binary);
    bm::Sha256 digest;
    for (uint64_t left = sizes[i]; left > 0;) {
      fill(buf, state);
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
      out.write(buf.data(), static_cast<std::streamsize>(n));
      digest.update(buf.data(), n);
      left -= n;
    }
    list << rel << '\t' << sizes[i] << '\t' << digest.final_hex() << '\n';
    total += sizes[i];
  }
  std::printf("file set: %zu files, %.2f GiB\n", sizes.size(), total / double(1 << 30));
  return 0;
}

int install(const fs::path& root, const fs::path& list_path, const std::string& files_origin,
            const std::string& dir, bool bundle) {
  devserver::DevServer server(devserver::Options{});
  devserver::add_install_routes(server);
  devserver::add_bundle_routes(server);
  if (!server.start()) return 1;
  server.grant_token("bench");
  devserver::ReleaseStore& store = devserver::release_store(server);
  store.set_files_origin(files_origin);
  if (!bundle) {
    devserver::BundleKnob refuse;
    refuse.refuse_status = 503;
    devserver::set_bundle_knob(server, refuse);
  }
  devserver::Release release{"bench", "pc", "1.0", "sync", {}, {}};
  std::ifstream list(list_path);
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    devserver::ReleaseFile f;
    std::getline(fields, f.path, '\t');
    fields >> f.size >> f.sha256;
    f.disk = root / f.path;
    release.files.push_back(std::move(f));
  }
  store.put(std::move(release));

  bm::engine::InstallRequest request{server.api(""), "bench", "bench", "pc", dir};
  bm::engine::CancelFlag cancel{false};
  bm::Result<std::string> version =
      bm::engine::install_game(request, cancel, [](const bm::engine::ProgressUpdate&) {});
  if (!version.ok()) {
    std::fprintf(stderr, "install failed: %s\n", version.error().c_str());
    return 1;
  }
  bool bundled = !devserver::bundle_request_bodies(server).empty();
  size_t downloads = 0;
  for (const auto& r : server.requests()) downloads += r.path.find("/sign") != std::string::npos;
  std::fprintf(stderr, "installed %s (bundle requested: %s, sign requests: %zu)\n",
               version->c_str(), bundled ? "yes" : "no", downloads);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "generate") return generate(a[1], a[2]);
  if (a.size() == 6 && a[0] == "install" && (a[5] == "bundle" || a[5] == "perfile"))
    return install(a[1], a[2], a[3], a[4], a[5] == "bundle");
  std::fprintf(stderr,
               "usage: sync_bench generate <root> <list>\n"
               "       sync_bench install <root> <list> <files origin> <dir> bundle|perfile\n");
  return 2;
}
