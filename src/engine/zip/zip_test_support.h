// What the ZIP tests share: a small ZIP writer for archives no archiver here makes (xz and zstd
// members, LZMA members without an end marker) and for the hostile ones the refusal tests need; temporary folders; the fixtures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bm::zip::testing {

struct TestMember {
  std::string name;
  std::string data;     // uncompressed bytes (a link's target for a link)
  uint16_t method = 0;  // compressed here: stored, deflate, LZMA, xz or zstd
  // Full st_mode, recorded with a Unix host when set.
  std::optional<uint32_t> unix_mode = std::nullopt;
  uint16_t flags = 0;
  std::optional<uint32_t> crc = std::nullopt;  // in place of the computed CRC-32
  bool zip64 = false;                          // sizes and offset in a ZIP64 extra field
  // LZMA only: whether the stream ends with an end marker (the flag bit that announces one is
  // set in `flags`, or not, independently).
  bool lzma_end_marker = true;
  // The member's data as stored, in place of `data` compressed, and the uncompressed size
  // recorded in place of `data`'s length: for members that lie about themselves.
  std::optional<std::string> packed = std::nullopt;
  std::optional<uint64_t> recorded_size = std::nullopt;
};

std::string make_zip(const std::vector<TestMember>& members);

// Writes `bytes` to `path`; the test fails on error.
void write_file(const std::string& path, const std::string& bytes);
// The whole file, or "<missing>" when it cannot be read.
std::string read_file(const std::string& path);

// A new empty folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The checked-in fixture `name` of testdata/.
std::string fixture(const std::string& name);

}  // namespace bm::zip::testing
