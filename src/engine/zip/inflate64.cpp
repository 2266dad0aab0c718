/*
 * Decodes a deflate64 stream block by block. `BitReader` pulls input pieces on demand, `build`
 * turns code lengths into lookup tables for `decode`, and decoded bytes pass through one `Window`
 * that is both the history for matches and the output buffer. That window lives across blocks, so
 * a match may reach into an earlier block. The sink is called only when the buffer fills or from
 * `finish`, so bytes decoded since the last flush are not delivered when decoding fails.
 */
#include "engine/zip/inflate64.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace bm::zip {

namespace {

constexpr int kMaxBits = 15;
constexpr size_t kWindow = 64 * 1024;
// With four windows, `shift` moves 64 KiB once for every 192 KiB of new output.
constexpr size_t kBuffer = 4 * kWindow;

// Length codes 257 to 285; deflate64 gives 285 base 3 and 16 extra bits (deflate: 258, none).
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance codes 0 to 31; deflate64 adds 30 and 31 for its 64 KiB window.
constexpr std::array<uint16_t, 32> kDistBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<uint8_t, 32> kDistExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

Error corrupt(const char* what) { return Err(std::string("corrupt deflate64 data: ") + what); }

class BitReader {
 public:
  explicit BitReader(ByteSource& source) : source_(source) {}

  // Tops the buffer up to `n` bits, fewer only when the input has ended.
  Status fill(int n) {
    // Whole bytes go in above the bits already held. Callers ask for at most 16 bits, so no more
    // than 23 are ever held and the 64-bit buffer cannot overflow.
    while (count_ < n) {
      if (pos_ == piece_.size()) {
        if (ended_) return Ok();
        BM_ASSIGN_OR_RETURN(piece_, source_.next());
        pos_ = 0;
        if (piece_.empty()) {
          // The end is no error here, because `decode` asks for the longest code even when the
          // stream closes with a shorter one. `take` and `decode` compare `count_` with what they
          // really need.
          ended_ = true;
          return Ok();
        }
      }
      bits_ |= static_cast<uint64_t>(piece_[pos_++]) << count_;
      count_ += 8;
    }
    return Ok();
  }

  // `n` may be 0, for codes without extra bits: the mask is then 0 and nothing is consumed.
  Result<uint32_t> take(int n) {
    BM_TRY(fill(n));
    if (count_ < n) return corrupt("unexpected end of data");
    uint32_t value = static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
    drop(n);
    return value;
  }

  uint32_t peek() const { return static_cast<uint32_t>(bits_); }
  int count() const { return count_; }
  void drop(int n) {
    bits_ >>= n;
    count_ -= n;
  }
  // Input is loaded in whole bytes, so the count modulo 8 is what remains of the byte being read:
  // with 13 bits held, 5 are dropped and the next whole byte stays.
  void align() { drop(count_ % 8); }

 private:
  ByteSource& source_;
  std::span<const uint8_t> piece_;
  size_t pos_ = 0;
  bool ended_ = false;
  uint64_t bits_ = 0;
  int count_ = 0;
};

// A canonical Huffman code as one lookup table indexed by the next `bits` input bits.
struct Huffman {
  std::vector<uint16_t> table;  // symbol << 4 | code length; 0 marks an unused code
  int bits = 0;
};

// Huffman codes arrive most significant bit first, but the reader's next bit is its lowest, so a
// table index is the mirrored code: 110 becomes 011.
uint32_t reverse_bits(uint32_t code, int length) {
  uint32_t out = 0;
  for (int i = 0; i < length; ++i, code >>= 1) out = (out << 1) | (code & 1);
  return out;
}

// Assigns canonical codes from the `n` code lengths, where 0 means the symbol is unused, and
// replaces whatever table `h` held.
Status build(const uint8_t* lengths, int n, Huffman& h) {
  std::array<int, kMaxBits + 1> count{};
  for (int i = 0; i < n; ++i) ++count[lengths[i]];
  count[0] = 0;
  int max = 0;
  for (int len = 1; len <= kMaxBits; ++len)
    if (count[len]) max = len;
  // `left` is the number of codes still free at each length. Lengths 1, 2, 2 leave 1 and then 0, a
  // full code; three codes of length 1 give -1.
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left = left * 2 - count[len];
    if (left < 0) return corrupt("over-subscribed code");
  }
  // As zlib: an incomplete code is allowed only when it holds a single one-bit code (or none).
  if (left > 0 && max > 1) return corrupt("incomplete code");
  // With no codes at all the table still gets two zero entries, so a block of literals alone may
  // have an empty distance code and `decode` refuses any use of it.
  h.bits = max == 0 ? 1 : max;
  h.table.assign(size_t{1} << h.bits, 0);
  std::array<uint32_t, kMaxBits + 2> next{};
  // The first code of each length. For symbol lengths 2, 1, 2, `next[2]` is (0 + 1) << 1 = 2, so
  // the symbols get 10, 0 and 11.
  for (int len = 1; len <= kMaxBits; ++len) next[len + 1] = (next[len] + count[len]) << 1;
  for (int sym = 0; sym < n; ++sym) {
    int len = lengths[sym];
    if (len == 0) continue;
    uint32_t code = reverse_bits(next[len]++, len);
    // A short code fills every index that has it in the low bits: with a 3-bit table, the mirrored
    // 2-bit code 01 fills entries 1 and 5.
    for (uint32_t i = code; i < h.table.size(); i += uint32_t{1} << len)
      h.table[i] = static_cast<uint16_t>(sym << 4 | len);
  }
  return Ok();
}

Result<int> decode(BitReader& in, const Huffman& h) {
  BM_TRY(in.fill(h.bits));
  uint16_t entry = h.table[in.peek() & ((1u << h.bits) - 1)];
  int len = entry & 15;
  if (len == 0) return corrupt("invalid code");
  // Near the end of input the missing high bits read as zeros, so a lookup can find a code that
  // was never fully sent; the real bit count exposes it.
  if (len > in.count()) return corrupt("unexpected end of data");
  in.drop(len);
  return entry >> 4;
}

// The output buffer, which keeps the last 64 KiB written as the window matches copy from.
class Window {
 public:
  // Left unfilled: `copy` never reaches before what was written, and zeroing 256 KiB per member
  // costs more than decoding a small one.
  explicit Window(const ByteSink& sink)
      : sink_(sink), buf_(std::make_unique_for_overwrite<uint8_t[]>(kBuffer)) {}

  Status put(uint8_t byte) {
    buf_[pos_++] = byte;
    ++total_;
    return pos_ == kBuffer ? shift() : Ok();
  }

  Status copy(size_t dist, size_t len) {
    // `total_` counts from the start of the stream, while `pos_` falls back at each shift. Before
    // the first shift the two are equal, and afterwards `pos_` is at least 64 KiB, so passing both
    // tests keeps `from` inside the buffer.
    if (dist > total_ || dist > kWindow) return corrupt("distance too far back");
    while (len > 0) {
      size_t run = std::min(len, kBuffer - pos_);
      // Recomputed on each round because `shift` moves the history. With distance 1 the loop below
      // rereads bytes it has just written, which repeats the last byte `len` times; a memcpy or
      // memmove would not do that.
      const uint8_t* from = buf_.get() + pos_ - dist;
      uint8_t* to = buf_.get() + pos_;
      for (size_t i = 0; i < run; ++i) to[i] = from[i];  // overlapping on purpose
      pos_ += run;
      total_ += run;
      len -= run;
      if (pos_ == kBuffer) BM_TRY(shift());
    }
    return Ok();
  }

  Status finish() { return flush(); }

 private:
  Status flush() {
    Status status = pos_ > flushed_ ? sink_(buf_.get() + flushed_, pos_ - flushed_) : Ok();
    flushed_ = pos_;
    return status;
  }

  Status shift() {
    // Flushing comes first, since the move overwrites the front of the buffer. The kept 64 KiB
    // have then been sent already, so `flushed_` starts past them.
    BM_TRY(flush());
    std::memmove(buf_.get(), buf_.get() + pos_ - kWindow, kWindow);
    pos_ = flushed_ = kWindow;
    return Ok();
  }

  const ByteSink& sink_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t pos_ = 0;
  size_t flushed_ = 0;
  uint64_t total_ = 0;
};

Status stored_block(BitReader& in, Window& out) {
  // The length fields start on a byte boundary. The data goes through the window like any other
  // output, so that later matches can copy from it.
  in.align();
  BM_ASSIGN_OR_RETURN(uint32_t len, in.take(16));
  BM_ASSIGN_OR_RETURN(uint32_t nlen, in.take(16));
  if ((len ^ 0xffff) != nlen) return corrupt("stored block length does not match its complement");
  for (uint32_t i = 0; i < len; ++i) {
    BM_ASSIGN_OR_RETURN(uint32_t byte, in.take(8));
    BM_TRY(out.put(static_cast<uint8_t>(byte)));
  }
  return Ok();
}

Status codes_block(BitReader& in, Window& out, const Huffman& lit, const Huffman& dist) {
  for (;;) {
    BM_ASSIGN_OR_RETURN(int sym, decode(in, lit));
    if (sym < 256) {
      BM_TRY(out.put(static_cast<uint8_t>(sym)));
      continue;
    }
    if (sym == 256) return Ok();
    // Symbol 265 becomes index 8, base 11 with one extra bit, so length 11 or 12. The length's
    // extra bits come before the distance code, so the order of these reads is fixed.
    sym -= 257;
    // The fixed code has entries for symbols 286 and 287, which stand for no length.
    if (sym >= static_cast<int>(kLengthBase.size())) return corrupt("invalid length code");
    BM_ASSIGN_OR_RETURN(uint32_t extra, in.take(kLengthExtra[sym]));
    size_t len = kLengthBase[sym] + extra;
    BM_ASSIGN_OR_RETURN(int dsym, decode(in, dist));
    if (dsym >= static_cast<int>(kDistBase.size())) return corrupt("invalid distance code");
    BM_ASSIGN_OR_RETURN(uint32_t dextra, in.take(kDistExtra[dsym]));
    BM_TRY(out.copy(kDistBase[dsym] + dextra, len));
  }
}

Status fixed_codes(Huffman& lit, Huffman& dist) {
  // All 288 symbols get a length, although the last two are refused when used: without them the
  // code would be incomplete and `build` would reject it.
  std::array<uint8_t, 288> lengths;
  std::fill(lengths.begin(), lengths.begin() + 144, 8);
  std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
  std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
  std::fill(lengths.begin() + 280, lengths.end(), 8);
  BM_TRY(build(lengths.data(), 288, lit));
  std::array<uint8_t, 32> dlengths;
  dlengths.fill(5);
  return build(dlengths.data(), 32, dist);
}

Status dynamic_codes(BitReader& in, Huffman& lit, Huffman& dist) {
  BM_ASSIGN_OR_RETURN(uint32_t hlit, in.take(5));
  BM_ASSIGN_OR_RETURN(uint32_t hdist, in.take(5));
  BM_ASSIGN_OR_RETURN(uint32_t hclen, in.take(4));
  int nlit = static_cast<int>(hlit) + 257, ndist = static_cast<int>(hdist) + 1;
  // Five bits can ask for up to 288 codes, but `lengths` below has room for 286 plus 32 distance
  // codes.
  if (nlit > 286) return corrupt("too many length codes");
  std::array<uint8_t, 19> cl{};
  for (uint32_t i = 0; i < hclen + 4; ++i) {
    BM_ASSIGN_OR_RETURN(uint32_t v, in.take(3));
    cl[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
  }
  Huffman clcode;
  BM_TRY(build(cl.data(), 19, clcode));
  std::array<uint8_t, 286 + 32> lengths{};
  int n = 0;
  // Literal and distance lengths form one sequence, so a repeat may begin in the first and run on
  // into the second. They are split only once all have been read.
  while (n < nlit + ndist) {
    BM_ASSIGN_OR_RETURN(int sym, decode(in, clcode));
    if (sym < 16) {
      lengths[n++] = static_cast<uint8_t>(sym);
      continue;
    }
    uint8_t value = 0;
    uint32_t repeat;
    if (sym == 16) {
      if (n == 0) return corrupt("repeat with no previous length");
      value = lengths[n - 1];
      BM_ASSIGN_OR_RETURN(repeat, in.take(2));
      repeat += 3;
    } else if (sym == 17) {
      BM_ASSIGN_OR_RETURN(repeat, in.take(3));
      repeat += 3;
    } else {
      BM_ASSIGN_OR_RETURN(repeat, in.take(7));
      repeat += 11;
    }
    // Tested before the writes, since one repeat can add up to 138 entries.
    if (n + static_cast<int>(repeat) > nlit + ndist) return corrupt("too many code lengths");
    for (uint32_t i = 0; i < repeat; ++i) lengths[n++] = value;
  }
  // Without a code for symbol 256, `codes_block` could never leave its loop normally.
  if (lengths[256] == 0) return corrupt("no end-of-block code");
  BM_TRY(build(lengths.data(), nlit, lit));
  return build(lengths.data() + nlit, ndist, dist);
}

}  // namespace

Status inflate64(ByteSource& source, const ByteSink& sink) {
  BitReader in(source);
  Window out(sink);
  Huffman lit, dist;
  for (bool last = false; !last;) {
    BM_ASSIGN_OR_RETURN(uint32_t final_bit, in.take(1));
    BM_ASSIGN_OR_RETURN(uint32_t type, in.take(2));
    last = final_bit != 0;
    if (type == 0) {
      BM_TRY(stored_block(in, out));
      continue;
    }
    if (type == 1) {
      BM_TRY(fixed_codes(lit, dist));
    } else if (type == 2) {
      BM_TRY(dynamic_codes(in, lit, dist));
    } else {
      return corrupt("invalid block type");
    }
    BM_TRY(codes_block(in, out, lit, dist));
  }
  // Sends what has gathered since the last shift, which is the whole output when it is under 256
  // KiB.
  return out.finish();
}

}  // namespace bm::zip
