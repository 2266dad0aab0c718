/*
 * Serves a byte range of a file one bounded piece at a time; each `next` overwrites the buffer the
 * previous span points into, so a piece must be used up first.
 */
#include "engine/zip/byte_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace bm::zip {

namespace {
constexpr uint64_t kPiece = 256 * 1024;
}

FileRangeSource::FileRangeSource(int fd, uint64_t offset, uint64_t size)
    : fd_(fd), offset_(offset), remaining_(size) {
  buffer_.resize(static_cast<size_t>(std::min(kPiece, std::max<uint64_t>(size, 1))));
}

Result<std::span<const uint8_t>> FileRangeSource::next() {
  if (remaining_ == 0) return std::span<const uint8_t>();
  size_t want = static_cast<size_t>(std::min<uint64_t>(remaining_, buffer_.size()));
  ssize_t got;
  do {
    got = pread(fd_, buffer_.data(), want, static_cast<off_t>(offset_));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Err(std::string("cannot read archive: ") + std::strerror(errno));
  // Zero means the file ended while the range still has bytes due; an empty piece here would pass
  // for a normal end.
  if (got == 0) return Err("archive is truncated");
  offset_ += static_cast<uint64_t>(got);
  remaining_ -= static_cast<uint64_t>(got);
  return std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(got));
}

}  // namespace bm::zip
