#include "engine/zip/inflate64.h"

#include <gtest/gtest.h>

#include <string>

namespace bm::zip {
namespace {

// Writes deflate bit fields, least significant bit first; Huffman codes go most significant first.
class BitWriter {
 public:
  void bits(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) push(value >> i & 1);
  }
  void code(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) push(code >> i & 1);
  }
  // Fixed Huffman code of a literal/length symbol.
  void symbol(int sym) {
    if (sym < 144)
      code(0x30 + sym, 8);
    else if (sym < 256)
      code(0x190 + sym - 144, 9);
    else if (sym < 280)
      code(sym - 256, 7);
    else
      code(0xc0 + sym - 280, 8);
  }
  std::string done() {
    std::string out = out_;
    if (n_) out += static_cast<char>(cur_);
    return out;
  }

 private:
  void push(uint32_t bit) {
    cur_ |= bit << n_;
    if (++n_ == 8) {
      out_ += static_cast<char>(cur_);
      cur_ = 0;
      n_ = 0;
    }
  }
  std::string out_;
  uint32_t cur_ = 0;
  int n_ = 0;
};

// Hands the input out one byte at a time, so every refill crosses a piece boundary.
class BytewiseSource : public ByteSource {
 public:
  explicit BytewiseSource(std::string data) : data_(std::move(data)) {}
  Result<std::span<const uint8_t>> next() override {
    if (pos_ == data_.size()) return std::span<const uint8_t>();
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data_.data()) + pos_++, 1);
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

Result<std::string> inflate(const std::string& stream) {
  BytewiseSource source(stream);
  std::string out;
  BM_TRY(inflate64(source, [&](const uint8_t* data, size_t size) {
    out.append(reinterpret_cast<const char*>(data), size);
    return Ok();
  }));
  return out;
}

// "xyz", then 'a' and a 49,999-byte copy of it (length code 285 with its 16 extra bits), then
// copies from 50,003 back (distance code 31) and from 40,000 back (distance code 30).
std::string far_stream() {
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  for (char c : std::string("xyza")) w.symbol(static_cast<uint8_t>(c));
  w.symbol(285);
  w.bits(49999 - 3, 16);
  w.code(0, 5);   // distance 1
  w.symbol(257);  // length 3
  w.code(31, 5);
  w.bits(50003 - 49153, 14);
  w.symbol(257);
  w.code(30, 5);
  w.bits(40000 - 32769, 14);
  w.symbol(256);
  return w.done();
}

TEST(Inflate64, DecodesTheLongLengthsAndFarDistancesOfDeflate64) {
  auto out = inflate(far_stream());
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, "xyz" + std::string(50000, 'a') + "xyz" + "aaa");
}

TEST(Inflate64, RefusesCorruptStreams) {
  BitWriter bad_type;
  bad_type.bits(1, 1);
  bad_type.bits(3, 2);
  BitWriter stored_mismatch;
  stored_mismatch.bits(1, 1);
  stored_mismatch.bits(0, 2);
  stored_mismatch.bits(0, 5);
  stored_mismatch.bits(4, 16);
  stored_mismatch.bits(4, 16);
  BitWriter too_far;
  too_far.bits(1, 1);
  too_far.bits(1, 2);
  too_far.symbol('a');
  too_far.symbol(257);
  too_far.code(1, 5);  // distance 2, one byte written so far
  too_far.symbol(256);
  std::string whole = far_stream();
  struct Case {
    std::string stream;
    std::string error;
  } cases[] = {
      {bad_type.done(), "invalid block type"},
      {stored_mismatch.done(), "does not match its complement"},
      {too_far.done(), "distance too far back"},
      {whole.substr(0, whole.size() / 2), "unexpected end of data"},
      {"", "unexpected end of data"},
  };
  for (const Case& c : cases) {
    auto out = inflate(c.stream);
    ASSERT_FALSE(out.ok()) << c.error;
    EXPECT_NE(out.error().find(c.error), std::string::npos) << out.error();
  }
}

}  // namespace
}  // namespace bm::zip
