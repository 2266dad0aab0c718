/*
 * Decodes one archive member into a sink with the decoder that `decode_member` picks by method
 * number. Stored bytes pass straight through and deflate64 goes to `inflate64`; the library
 * decoders share `pump`, which owns the output buffer, the refills and the detection of truncated
 * input, while each supplies a step that makes one library call. The member's recorded `size` sets
 * the memory limit for LZMA, xz and zstd and, for LZMA, where the output ends; the other decoders
 * stop where their stream does. `decoder_memory` gives an estimate built on the same limit.
 */
#include "engine/zip/member_decoder.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "engine/zip/inflate64.h"

namespace bm::zip {

namespace {

constexpr size_t kOut = 256 * 1024;
constexpr size_t kLzmaPropsSize = 5;
// What one member's decoder may allocate for its dictionary or window: what the stream's
// header asks for, up to twice the member's size (at least 128 MiB, at most 1 GiB), so a tiny
// hostile member cannot claim a huge buffer.
uint64_t memory_limit(uint64_t size) {
  constexpr uint64_t kLeast = uint64_t{128} << 20, kMost = uint64_t{1} << 30;
  // Capping `size` before doubling keeps a huge value from overflowing. 10 MiB gives the least,
  // 128 MiB; 300 MiB gives 600 MiB; 600 MiB gives the most, 1 GiB.
  return std::clamp<uint64_t>(std::min(size, kMost) * 2, kLeast, kMost);
}

Error corrupt(const std::string& method, const std::string& what) {
  return Err("corrupt " + method + " data: " + what);
}

Error truncated(const std::string& method) { return corrupt(method, "unexpected end of data"); }

Status copy_stored(ByteSource& source, const ByteSink& sink) {
  for (;;) {
    BM_ASSIGN_OR_RETURN(auto piece, source.next());
    if (piece.empty()) return Ok();
    BM_TRY(sink(piece.data(), piece.size()));
  }
}

// Runs a decoder that consumes input pieces and fills an output buffer. `step` decodes from
// `in` into `out`, advancing both, and answers true at the end of the stream.
template <typename Step>
Status pump(ByteSource& source, const ByteSink& sink, const std::string& method, Step step) {
  // Unfilled: the step writes before the sink reads, and zeroing it per member is not free.
  auto out = std::make_unique_for_overwrite<uint8_t[]>(kOut);
  std::span<const uint8_t> in;
  bool input_ended = false;
  for (;;) {
    // Once the input has ended, `step` is still called with an empty `in`, because a decoder may
    // hold output that did not fit into the last buffer.
    if (in.empty() && !input_ended) {
      BM_ASSIGN_OR_RETURN(in, source.next());
      input_ended = in.empty();
    }
    size_t in_before = in.size();
    size_t produced = 0;
    BM_ASSIGN_OR_RETURN(bool done, step(in, out.get(), kOut, produced));
    // Sent before `done` is looked at, as the call that ends the stream can also produce its last
    // bytes.
    if (produced) BM_TRY(sink(out.get(), produced));
    if (done) return Ok();
    // Input running out is not enough to call the stream cut short; the step must also have made
    // no progress, neither taking input nor giving output.
    if (input_ended && produced == 0 && in.size() == in_before) return truncated(method);
  }
}

Status inflate_deflate(ByteSource& source, const ByteSink& sink) {
  z_stream z{};
  // Negative window bits select raw deflate: a ZIP member carries no zlib header or checksum
  // trailer.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return Err("cannot start the deflate decoder");
  // Created only after a successful start, so that every later return releases zlib's state.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  return pump(source, sink, "deflate",
              [&](std::span<const uint8_t>& in, uint8_t* out, size_t cap,
                  size_t& produced) -> Result<bool> {
                // zlib's field may be a pointer to non-const, but `inflate` only reads the input.
                z.next_in = const_cast<Bytef*>(in.data());
                z.avail_in = static_cast<uInt>(in.size());
                z.next_out = out;
                z.avail_out = static_cast<uInt>(cap);
                int rc = inflate(&z, Z_NO_FLUSH);
                in = in.subspan(in.size() - z.avail_in);
                produced = cap - z.avail_out;
                if (rc == Z_STREAM_END) return true;
                // Z_BUF_ERROR only says that no progress was possible with these buffers. It is
                // left to `pump`, which fetches more input or reports the truncation.
                if (rc != Z_OK && rc != Z_BUF_ERROR)
                  return corrupt("deflate", z.msg ? z.msg : "invalid stream");
                return false;
              });
}

Status decode_bzip2(ByteSource& source, const ByteSink& sink) {
  bz_stream bz{};
  // The zeros ask for no diagnostic output and for the faster algorithm that uses more memory.
  if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return Err("cannot start the bzip2 decoder");
  std::unique_ptr<bz_stream, int (*)(bz_stream*)> guard(&bz, BZ2_bzDecompressEnd);
  return pump(source, sink, "bzip2",
              [&](std::span<const uint8_t>& in, uint8_t* out, size_t cap,
                  size_t& produced) -> Result<bool> {
                bz.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in.data()));
                bz.avail_in = static_cast<unsigned>(in.size());
                bz.next_out = reinterpret_cast<char*>(out);
                bz.avail_out = static_cast<unsigned>(cap);
                int rc = BZ2_bzDecompress(&bz);
                in = in.subspan(in.size() - bz.avail_in);
                produced = cap - bz.avail_out;
                if (rc == BZ_STREAM_END) return true;
                if (rc != BZ_OK) return corrupt("bzip2", "invalid stream");
                return false;
              });
}

// Takes over a stream that has already been set up and ends it on every return, so callers must
// not call `lzma_end` themselves.
Status run_lzma(lzma_stream& xz, const std::string& method, ByteSource& source,
                const ByteSink& sink) {
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&xz, lzma_end);
  return pump(source, sink, method,
              [&](std::span<const uint8_t>& in, uint8_t* out, size_t cap,
                  size_t& produced) -> Result<bool> {
                xz.next_in = in.data();
                xz.avail_in = in.size();
                xz.next_out = out;
                xz.avail_out = cap;
                lzma_ret rc = lzma_code(&xz, LZMA_RUN);
                in = in.subspan(in.size() - xz.avail_in);
                produced = cap - xz.avail_out;
                if (rc == LZMA_STREAM_END) return true;
                if (rc == LZMA_MEMLIMIT_ERROR || rc == LZMA_MEM_ERROR)
                  return Err(method + " member needs more memory than allowed");
                // liblzma answers LZMA_OK to a first call without progress and LZMA_BUF_ERROR only
                // to a repeated one, so `pump` gets to report truncated input before this test
                // would call it invalid.
                if (rc != LZMA_OK) return corrupt(method, "invalid stream");
                return false;
              });
}

Status decode_xz(uint64_t size, ByteSource& source, const ByteSink& sink) {
  lzma_stream xz = LZMA_STREAM_INIT;
  // The library applies the limit while decoding, once the headers tell it what is needed, so an
  // excess shows up in `run_lzma` and not here. Flags of 0 mean that a single xz stream is
  // decoded.
  if (lzma_stream_decoder(&xz, memory_limit(size), 0) != LZMA_OK)
    return Err("cannot start the xz decoder");
  return run_lzma(xz, "xz", source, sink);
}

// Reads exactly `n` bytes of the member's start into `out`.
Status read_prefix(ByteSource& source, std::span<const uint8_t>& rest, uint8_t* out, size_t n) {
  // The wanted bytes may straddle pieces. `rest` carries the unread tail from one call to the next
  // and finally holds the first bytes of the compressed stream.
  while (n > 0) {
    if (rest.empty()) {
      BM_ASSIGN_OR_RETURN(rest, source.next());
      if (rest.empty()) return truncated("LZMA");
    }
    size_t take = std::min(n, rest.size());
    std::copy_n(rest.data(), take, out);
    rest = rest.subspan(take);
    out += take;
    n -= take;
  }
  return Ok();
}

// Hands out what was left of a piece before asking the source again.
class PrefixedSource : public ByteSource {
 public:
  PrefixedSource(std::span<const uint8_t> first, ByteSource& rest) : first_(first), rest_(rest) {}
  Result<std::span<const uint8_t>> next() override {
    // An empty `first_` is skipped rather than handed out, since an empty piece would mean the end
    // of input. The source is asked only after the leftover has been used, because its next read
    // may overwrite the memory that `first_` points into.
    if (!first_.empty()) return std::exchange(first_, {});
    return rest_.next();
  }

 private:
  std::span<const uint8_t> first_;
  ByteSource& rest_;
};

// ZIP's LZMA: a 2-byte encoder version, a 2-byte properties length, the properties, then the raw
// LZMA1 stream. It ends after the recorded `size` bytes, with an end marker there or not: flag
// bit 1 is meant to announce the marker, but writers disagree on it, so it is not relied on.
Status decode_lzma(uint64_t size, ByteSource& source, const ByteSink& sink) {
  std::span<const uint8_t> rest;
  uint8_t header[4];
  BM_TRY(read_prefix(source, rest, header, 4));
  // Little-endian, so the bytes 05 00 give 5. The version in the first two bytes is not checked.
  size_t props_size = header[2] | header[3] << 8;
  if (props_size != kLzmaPropsSize) return corrupt("LZMA", "unexpected properties size");
  uint8_t props[kLzmaPropsSize];
  BM_TRY(read_prefix(source, rest, props, sizeof props));

  // The extended LZMA1 filter is the one that accepts a known output size; the second entry ends
  // the filter list.
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, props, sizeof props) != LZMA_OK)
    return corrupt("LZMA", "invalid properties");
  // With a null allocator liblzma allocates the options with malloc, hence `free`.
  std::unique_ptr<lzma_options_lzma, void (*)(void*)> options(
      static_cast<lzma_options_lzma*>(filters[0].options), free);
  // No match reaches further back than the member is long, so a smaller dictionary suffices.
  options->dict_size =
      static_cast<uint32_t>(std::clamp<uint64_t>(size, LZMA_DICT_SIZE_MIN, options->dict_size));
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  // The size travels in two halves: 5 GiB is 0x140000000, so low is 0x40000000 and high is 1.
  options->ext_size_low = static_cast<uint32_t>(size);
  options->ext_size_high = static_cast<uint32_t>(size >> 32);
  // The raw decoder takes no memory limit, so the need is checked before anything is allocated.
  // This comes after the dictionary is reduced, or a small member written with a large dictionary
  // setting would be refused.
  if (lzma_raw_decoder_memusage(filters) > memory_limit(size))
    return Err("LZMA member needs more memory than allowed");
  lzma_stream xz = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&xz, filters) != LZMA_OK) return corrupt("LZMA", "invalid properties");
  PrefixedSource remaining(rest, source);
  return run_lzma(xz, "LZMA", remaining, sink);
}

Status decode_zstd(uint64_t size, ByteSource& source, const ByteSink& sink) {
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) return Err("cannot start the zstd decoder");
  // The window limit is a power of two: 27 is 128 MiB, the least `memory_limit` gives. A limit of
  // 600 MiB raises it to 29 (512 MiB), and 1 GiB to 30.
  int window_log = 27;
  while (window_log < 30 && (uint64_t{1} << (window_log + 1)) <= memory_limit(size)) ++window_log;
  ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, window_log);
  // Starting at 1 makes a member without any input count as truncated, not as complete.
  size_t last = 1;  // 0 once a frame is complete
  return pump(source, sink, "zstd",
              [&](std::span<const uint8_t>& in, uint8_t* out, size_t cap,
                  size_t& produced) -> Result<bool> {
                // A member may hold several frames, so a finished frame is not yet the end. `pump`
                // refills before each step, so an empty `in` means the input is over, and that is
                // a proper end only right after a whole frame.
                if (in.empty() && last == 0) return true;
                ZSTD_inBuffer zin{in.data(), in.size(), 0};
                ZSTD_outBuffer zout{out, cap, 0};
                last = ZSTD_decompressStream(ctx.get(), &zout, &zin);
                in = in.subspan(zin.pos);
                produced = zout.pos;
                if (ZSTD_isError(last)) {
                  // Told apart because the stream may be valid and merely exceed the window limit
                  // set above.
                  if (ZSTD_getErrorCode(last) == ZSTD_error_frameParameter_windowTooLarge)
                    return Err("zstd member needs more memory than allowed");
                  return corrupt("zstd", ZSTD_getErrorName(last));
                }
                return false;
              });
}

}  // namespace

uint64_t decoder_memory(uint16_t method, uint64_t size) {
  // Besides the output buffer: the deflate windows and their tables, the bzip2 block arrays of
  // its largest block size, and what the dictionary and window limits above allow.
  constexpr uint64_t kTables = uint64_t{1} << 20, kBzip2Blocks = uint64_t{8} << 20;
  switch (method) {
    case kBzip2:
      return kOut + kBzip2Blocks;
    case kLzma:
    case kZstd:
    case kXz:
      // A 10 MiB member counts as 256 KiB + 1 MiB + 128 MiB, whatever its own header would ask
      // for.
      return kOut + kTables + memory_limit(size);
    default:
      return kOut + kTables;
  }
}

// Must list the same methods as `decode_member`, or a member reported as supported would fail when
// it is decoded.
bool method_supported(uint16_t method) {
  switch (method) {
    case kStored:
    case kDeflate:
    case kDeflate64:
    case kBzip2:
    case kLzma:
    case kZstd:
    case kXz:
      return true;
    default:
      return false;
  }
}

// Names more methods than can be decoded, so that the refusal in `decode_member` can say what the
// member uses; an unknown number is printed as it is.
std::string method_name(uint16_t method) {
  switch (method) {
    case 0:
      return "stored";
    case 1:
      return "shrink";
    case 2:
    case 3:
    case 4:
    case 5:
      return "reduce";
    case 6:
      return "implode";
    case 8:
      return "deflate";
    case 9:
      return "deflate64";
    case 10:
      return "PKWARE DCL implode";
    case 12:
      return "bzip2";
    case 14:
      return "LZMA";
    case 16:
      return "IBM z/OS CMPSC";
    case 18:
      return "IBM TERSE";
    case 19:
      return "IBM LZ77";
    case 20:
      return "zstd (old method number 20)";
    case 93:
      return "zstd";
    case 94:
      return "MP3";
    case 95:
      return "xz";
    case 96:
      return "JPEG";
    case 97:
      return "WavPack";
    case 98:
      return "PPMd";
    case 99:
      return "AES encryption";
    default:
      return "method " + std::to_string(method);
  }
}

Status decode_member(uint16_t method, uint64_t size, ByteSource& source, const ByteSink& sink) {
  switch (method) {
    case kStored:
      return copy_stored(source, sink);
    case kDeflate:
      return inflate_deflate(source, sink);
    case kDeflate64:
      return inflate64(source, sink);
    case kBzip2:
      return decode_bzip2(source, sink);
    case kLzma:
      return decode_lzma(size, source, sink);
    case kZstd:
      return decode_zstd(size, source, sink);
    case kXz:
      return decode_xz(size, source, sink);
    default:
      return Err("unsupported compression method " + method_name(method));
  }
}

}  // namespace bm::zip
