// Ren'Py RPA archives: a one-line text header ("RPA-3.0 <index offset> <key>"),
// the members' bytes, and an index (a zlib-compressed pickle) from member name
// to [(offset ^ key, length ^ key, prefix), ...]. Read-only; every call reads
// the header and index afresh.
//
// Archives come from game folders and are untrusted: a truncated, oversized
// or malformed archive is an error (callers treat every error alike, as
// "absent"), never a crash or an allocation beyond the caps below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "content/pickle.h"
#include "platform/result.h"

namespace bm::content {

// The most bytes of compressed index read from an archive, and the most bytes
// any zlib stream of an archive may inflate to.
inline constexpr size_t kMaxIndexBytes = size_t{64} << 20;
inline constexpr size_t kMaxInflatedBytes = size_t{64} << 20;

// Member name normalisation: backslashes become slashes, then the text is
// lower-cased (full Unicode). Requested names go through it as well.
std::string norm(std::string_view name);

struct RpaHeader {
  uint64_t index_offset = 0;
  uint64_t key = 0;  // 0 when the header has only two tokens
};

// Parses a header line (without its line feed): white-space separated tokens
// (any Unicode white space), the first not examined, the second the index
// offset and the optional third the key, both hexadecimal ("+" allowed, no
// "0x", no sign, at most 2^64 - 1); later tokens are ignored.
Result<RpaHeader> parse_rpa_header(std::string_view line);

// Inflates one zlib stream; bytes after its end are ignored.
Result<std::string> zlib_decompress(std::string_view data, size_t max_size = kMaxInflatedBytes);

// The prefix of an index entry: a byte string's bytes, a text string's UTF-8,
// nothing for any other value.
std::string as_bytes(const pickle::Value& v);

// One usable member of an index.
struct RpaEntry {
  std::string prefix;
  uint64_t offset = 0;  // stored value XOR key
  uint64_t length = 0;  // stored value XOR key; counts the prefix

  bool operator==(const RpaEntry&) const = default;
};

// The tuple that describes a member: the value must be a list whose first
// element is a tuple of at least three elements; null otherwise.
const pickle::Value* entry_tuple(const pickle::Value& value);

// The entry of a member tuple: offset and length must be integers in the
// signed 64-bit range; the XOR works on their two's-complement bits.
Result<RpaEntry> entry_from_tuple(const pickle::Value& tuple, uint64_t key);

// Inflates and decodes an index; the pickle must be a dictionary.
Result<pickle::ValueRef> decode_rpa_index(std::string_view compressed);

// Normalised member name -> entry. Keys are taken in ascending byte order, so
// of several keys with one normalised name the last one in that order wins;
// keys that are not text and unusable values are skipped.
using RpaIndex = std::map<std::string, RpaEntry>;
RpaIndex build_rpa_index(const pickle::Value& dict, uint64_t key);

// The bytes of member `name` of the archive at `path`: its prefix followed by
// (length - prefix length) bytes of the file at its offset. The header line
// and its line feed must lie within the first 64 bytes.
Result<std::string> read_member(const std::filesystem::path& path, std::string_view name);

}  // namespace bm::content
