// Hashes every file under a folder with hash_files and prints the seconds the
// hashing took (the folder scan excluded) and the number of files.
#include <chrono>
#include <cstdio>

#include "library/folder_walk.h"
#include "library/hashing.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hash_bench <folder>\n");
    return 2;
  }
  auto files = bm::library::scan_folder_files(argv[1]);
  if (!files.ok()) {
    std::fprintf(stderr, "scan failed: %s\n", files.error().c_str());
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  auto hashed = bm::library::hash_files(argv[1], std::move(files).value(), nullptr);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!hashed.ok()) {
    std::fprintf(stderr, "hashing failed: %s\n", hashed.error().c_str());
    return 1;
  }
  std::printf("%.4f %zu\n", seconds, hashed->size());
  return 0;
}
