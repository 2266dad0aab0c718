// The files a window test lays out on disk before it acts, and reads back after.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace bm::e2e {

// Writes `bytes` to `p`, creating the folders above it.
inline void put(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The whole file; empty when it cannot be read.
inline std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace bm::e2e
