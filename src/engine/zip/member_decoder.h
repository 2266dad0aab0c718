// The member methods the reader knows, each decoding one member's data from its source.
#pragma once

#include <cstdint>
#include <string>

#include "engine/zip/byte_stream.h"
#include "platform/result.h"

namespace bm::zip {

enum Method : uint16_t {
  kStored = 0,
  kDeflate = 8,
  kDeflate64 = 9,
  kBzip2 = 12,
  kLzma = 14,
  kZstd = 93,
  kXz = 95,
};

bool method_supported(uint16_t method);

// "deflate", "PPMd", ... or "method N" for a number the format does not name.
std::string method_name(uint16_t method);

// The most memory the decoder of a member of `method` and `size` may take, its buffers included.
uint64_t decoder_memory(uint16_t method, uint64_t size);

// Decodes one member of `method` into `sink`. `size` is the recorded uncompressed size (a bound
// for decoders that must be told where the data ends).
Status decode_member(uint16_t method, uint64_t size, ByteSource& source, const ByteSink& sink);

}  // namespace bm::zip
