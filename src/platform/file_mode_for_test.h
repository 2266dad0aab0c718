// Test helper: the permission bits of what stands at a path.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

namespace bm {

// The mode bits (07777) of the entry at `path`, a link itself not followed;
// 0xffffffff when nothing is there, which no mode equals.
inline uint32_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xffffffff;
}

}  // namespace bm
