// Driver of bench/patch_bench.sh.
//   patch_bench generate <old> <new> <MiB> <edits>
//     writes <MiB> MiB of incompressible bytes to <old>, and to <new> the same
//     with <edits> scattered runs of 16 to 64 bytes rewritten;
//   patch_bench apply <reference> <patch> <out>
//     applies the patch as an update does (apply_zstd_patch, then the digest
//     of the result) and prints the seconds of each step and the peak of the
//     process's anonymous memory (heap and stacks, not mapped file pages).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "engine/patch.h"
#include "platform/fs.h"
#include "platform/sha256.h"

namespace {

using Clock = std::chrono::steady_clock;

long anon_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  return 0;
}

int generate(const char* old_path, const char* new_path, size_t mib, int edits) {
  std::mt19937_64 rng(7);
  std::string data(mib << 20, '\0');
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(&data[i], &v, 8);
  }
  std::ofstream(old_path, std::ios::binary).write(data.data(), data.size());
  for (int i = 0; i < edits; ++i) {
    size_t len = 16 + rng() % 49;
    size_t at = rng() % (data.size() - len);
    for (size_t k = 0; k < len; ++k) data[at + k] = static_cast<char>(rng());
  }
  std::ofstream(new_path, std::ios::binary).write(data.data(), data.size());
  return 0;
}

int apply(const char* reference, const char* patch_path, const char* out) {
  bm::Result<std::string> patch = bm::read_file(patch_path);
  if (!patch.ok()) return 1;
  std::atomic<bool> done{false};
  long peak = anon_kib();
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak, anon_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto t0 = Clock::now();
  // The edits keep the length, so the result is as long as the reference.
  bm::Status s =
      bm::engine::apply_zstd_patch(reference, *patch, out, std::filesystem::file_size(reference));
  auto t1 = Clock::now();
  bm::Result<std::string> digest = bm::sha256_file(out);
  auto t2 = Clock::now();
  done = true;
  sampler.join();
  if (!s.ok() || !digest.ok()) {
    std::fprintf(stderr, "patch failed: %s\n", s.ok() ? digest.error().c_str() : s.error().c_str());
    return 1;
  }
  std::printf("%.4f %.4f %.1f\n", std::chrono::duration<double>(t1 - t0).count(),
              std::chrono::duration<double>(t2 - t1).count(), peak / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "generate" && argc == 6)
    return generate(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10), std::atoi(argv[5]));
  if (cmd == "apply" && argc == 5) return apply(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: patch_bench generate <old> <new> <MiB> <edits>\n"
               "       patch_bench apply <reference> <patch> <out>\n");
  return 2;
}
