// A decoder of raw deflate64 streams (the 64 KiB window variant of deflate): zlib reads only the
// 32 KiB form, so this one is written here. It also reads plain deflate streams correctly except
// for length code 285, whose meaning deflate64 changes.
#pragma once

#include "engine/zip/byte_stream.h"
#include "platform/result.h"

namespace bm::zip {

// Decodes one deflate64 stream from `source` into `sink`. Bytes after the final block are ignored.
Status inflate64(ByteSource& source, const ByteSink& sink);

}  // namespace bm::zip
