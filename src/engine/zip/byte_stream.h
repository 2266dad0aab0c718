// The two ends every member decoder works between: compressed bytes pulled from the archive in
// pieces, decoded bytes pushed to whoever writes them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/result.h"

namespace bm::zip {

// Receives decoded bytes in order; an error stops the decoding.
using ByteSink = std::function<Status(const uint8_t* data, size_t size)>;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next piece of input; an empty piece once the input has ended.
  virtual Result<std::span<const uint8_t>> next() = 0;
};

// A byte range of an open file, read with pread so several readers may share the descriptor.
class FileRangeSource : public ByteSource {
 public:
  FileRangeSource(int fd, uint64_t offset, uint64_t size);
  Result<std::span<const uint8_t>> next() override;

 private:
  int fd_;
  uint64_t offset_;
  uint64_t remaining_;
  std::vector<uint8_t> buffer_;
};

// A byte range held in memory.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
  Result<std::span<const uint8_t>> next() override {
    auto piece = data_;
    data_ = {};
    return piece;
  }

 private:
  std::span<const uint8_t> data_;
};

}  // namespace bm::zip
