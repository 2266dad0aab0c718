/*
 * Builds ZIP archives in memory and supplies the file and folder helpers of the tests. make_zip
 * compresses each member, appends its local header and data to the output, and collects the
 * matching central directory record in a second string, which follows the last member and is
 * closed by the end record. Values a test sets on a member replace the computed ones without any
 * check, which is how archives that contradict themselves are made.
 */
#include "engine/zip/zip_test_support.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/remove_tree_for_test.h"

namespace bm::zip::testing {

namespace {

// Little-endian, as ZIP stores its numbers: 0x1234 becomes 34 12. Bits above the low 16 are
// dropped.
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8 & 0xff);
}
// The low half goes first, so the signature 0x04034b50 comes out as the bytes "PK", 3, 4.
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}

std::string deflate_raw(const std::string& data) {
  z_stream z{};
  // Negative window bits give a raw deflate stream without zlib's header and checksum, which is
  // the form a ZIP member holds.
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound() covers the worst case, so a single deflate() call with Z_FINISH can complete
  // the stream.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string xz(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  size_t pos = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                          reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                          reinterpret_cast<uint8_t*>(out.data()), &pos, out.size());
  out.resize(pos);
  return out;
}

std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 19));
  return out;
}

// ZIP's LZMA: encoder version, properties length and properties, then the raw LZMA1 stream of
// liblzma's encoder, which writes an end marker only when asked to.
std::string lzma_member(const std::string& data, bool end_marker) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  // The plain LZMA1 filter cannot leave out the end marker; the extended one takes that choice
  // from this flag.
  options.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t props[5];
  if (lzma_properties_encode(filters, props) != LZMA_OK) throw std::runtime_error("LZMA props");
  // An estimate, not a bound from the library: if it is too small, the encoder reports an error
  // and the function throws.
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  size_t pos = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                             data.size(), reinterpret_cast<uint8_t*>(out.data()), &pos,
                             out.size()) != LZMA_OK)
    throw std::runtime_error("LZMA encoding");
  out.resize(pos);
  // The explicit length 4 keeps the final zero byte, at which a plain C string would end. The
  // bytes 05 00 are the length of `props`.
  return std::string("\x10\x02\x05\x00", 4) + std::string(reinterpret_cast<char*>(props), 5) + out;
}

std::string compress(const TestMember& m) {
  switch (m.method) {
    case 0:
      return m.data;
    case 8:
      return deflate_raw(m.data);
    case 14:
      return lzma_member(m.data, m.lzma_end_marker);
    case 93:
      return zstd(m.data);
    case 95:
      return xz(m.data);
    default:
      return m.data;  // methods the reader refuses: the bytes do not matter
  }
}

}  // namespace

std::string make_zip(const std::vector<TestMember>& members) {
  std::string out, central;
  for (const TestMember& m : members) {
    // value_or() takes a finished value, so compress() runs even when `packed` replaces its
    // result.
    std::string body = m.packed.value_or(compress(m));
    uint64_t size = m.recorded_size.value_or(m.data.size());
    uint32_t crc = m.crc.value_or(static_cast<uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(m.data.data()), m.data.size())));
    // Taken before the local header is written, since the central directory has to point at that
    // header.
    uint64_t offset = out.size();
    // All ones in a 32-bit field tells a reader to take the value from the ZIP64 extra field.
    uint32_t size32 = m.zip64 ? 0xffffffff : static_cast<uint32_t>(size);
    uint32_t csize32 = m.zip64 ? 0xffffffff : static_cast<uint32_t>(body.size());
    std::string local_extra, central_extra;
    if (m.zip64) {
      put16(local_extra, 1);
      put16(local_extra, 16);
      put64(local_extra, size);
      put64(local_extra, body.size());
      // Field 1 with 24 bytes: three 64-bit values, against 16 bytes in the local header, which
      // has no offset to record. Their order is fixed, with the uncompressed size first.
      put16(central_extra, 1);
      put16(central_extra, 24);
      put64(central_extra, size);
      put64(central_extra, body.size());
      put64(central_extra, offset);
    }
    put32(out, 0x04034b50);
    put16(out, m.zip64 ? 45 : 20);
    put16(out, m.flags);
    put16(out, m.method);
    put32(out, 0);
    put32(out, crc);
    // The compressed size comes first here, the reverse of the ZIP64 field.
    put32(out, csize32);
    put32(out, size32);
    put16(out, static_cast<uint32_t>(m.name.size()));
    put16(out, static_cast<uint32_t>(local_extra.size()));
    out += m.name + local_extra + body;

    put32(central, 0x02014b50);
    // The high byte 3 names Unix as the host, which lets a reader take the mode from the external
    // attributes. Without a mode the host stays 0.
    put16(central, m.unix_mode ? (3 << 8 | 63) : 63);
    put16(central, m.zip64 ? 45 : 20);
    put16(central, m.flags);
    put16(central, m.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, csize32);
    put32(central, size32);
    put16(central, static_cast<uint32_t>(m.name.size()));
    put16(central, static_cast<uint32_t>(central_extra.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // The Unix mode fills the upper 16 bits of the external attributes, file type included.
    put32(central, m.unix_mode.value_or(0) << 16);
    put32(central, m.zip64 ? 0xffffffff : static_cast<uint32_t>(offset));
    central += m.name + central_extra;
  }
  uint64_t cd_offset = out.size();
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count is written twice, for this disk and for the whole archive. It has 16 bits and no
  // ZIP64 end record is written, so 65535 members is the limit.
  put16(out, static_cast<uint32_t>(members.size()));
  put16(out, static_cast<uint32_t>(members.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, static_cast<uint32_t>(cd_offset));
  put16(out, 0);
  return out;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed ASSERT_TRUE returns from this helper only; the calling test is marked as failed but
  // goes on.
  ASSERT_TRUE(f.good()) << path;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "<missing>";
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// An empty TMPDIR counts as unset. mkdtemp() replaces the X's inside `pattern`, which afterwards
// holds the real name.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zip_test.XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Read-only folders from extracted modes would stop the removal.
  remove_tree(path_);
}

// Without BM_SOURCE_DIR the path starts at the current directory, so the tests must then run from
// the source root.
std::string fixture(const std::string& name) {
  const char* root = std::getenv("BM_SOURCE_DIR");
  return std::string(root ? root : ".") + "/src/engine/zip/testdata/" + name;
}

}  // namespace bm::zip::testing
