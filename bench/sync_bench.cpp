// Driver of bench/sync_bench.sh.
//   sync_bench generate <root> <list>
//     writes about 1 GiB in 5,000 files of mixed sizes under <root> and the
//     release list of them (the devserver's --publish format) to <list>;
//   sync_bench install <service base> <dir>
//     installs release bench/pc into <dir> through the engine, with the token
//     "bench", from a devserver running as a process of its own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/install_driver.h"
#include "platform/sha256.h"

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
  list << "bench\tpc\t1.0\tsync\n";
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
    list << rel << '\t' << sizes[i] << '\t' << digest.final_hex() << '\t'
         << fs::absolute(root / rel).string() << '\n';
    total += sizes[i];
  }
  std::printf("file set: %zu files, %.2f GiB\n", sizes.size(), total / double(1 << 30));
  return 0;
}

int install(const std::string& service_base, const std::string& dir) {
  bm::engine::InstallRequest request{service_base, "bench", "bench", "pc", dir};
  bm::engine::CancelFlag cancel{false};
  bm::Result<std::string> version =
      bm::engine::install_game(request, cancel, [](const bm::engine::ProgressUpdate&) {});
  if (!version.ok()) {
    std::fprintf(stderr, "install failed: %s\n", version.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "generate") return generate(a[1], a[2]);
  if (a.size() == 3 && a[0] == "install") return install(a[1], a[2]);
  std::fprintf(stderr,
               "usage: sync_bench generate <root> <list>\n"
               "       sync_bench install <service base> <dir>\n");
  return 2;
}
