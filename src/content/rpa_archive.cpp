/*
 * Fetches members from an RPA archive: the header line gives the index offset and the XOR key, the
 * inflated and unpickled index gives each member's place, and the bytes are read from there.
 * read_member runs these steps in order, as each needs the result of the one before. The parsing
 * steps work on memory alone, so a caller that holds a whole archive can use them without the file
 * reads. A bad header or index fails the whole call, while one unusable index value only drops
 * that member.
 */
#include "content/rpa_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "content/utf8.h"
#include "platform/unicode.h"
#include "platform/unique_fd.h"

namespace bm::content {

namespace {

using pickle::Kind;

// Unicode White_Space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::optional<uint64_t> parse_hex(std::string_view s) {
  // Only one plus is removed; a second one is refused below as a non-digit.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // The shift needs the top four bits free. Sixteen f digits pass, because v is exactly the
    // limit before the last one; a 1 followed by sixteen zeros is refused at its last digit.
    // Leading zeros cost nothing, so length alone is no ground for refusal.
    if (v > (UINT64_MAX >> 4)) return std::nullopt;
    v = (v << 4) | static_cast<uint64_t>(digit);
  }
  return v;
}

// An archive open for reading, closed on every path.
class File {
 public:
  explicit File(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

  bool is_open() const { return fd_.valid(); }

  // One read request of at most `n` bytes from the start.
  std::optional<std::string> read_start(size_t n) {
    std::string buf(n, '\0');
    ssize_t got;
    do {
      // pread takes its own offset and leaves the file position alone, so the reads of this class
      // do not depend on each other's order.
      got = ::pread(fd_.get(), buf.data(), n, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::nullopt;
    // A file shorter than n gives a shorter string, and an empty file an empty one.
    buf.resize(static_cast<size_t>(got));
    return buf;
  }

  // Everything from `offset` to the end of the file, up to `cap` bytes.
  Result<std::string> read_rest(uint64_t offset, size_t cap) {
    // off_t is signed, so a larger offset would turn negative in the cast below.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return Err("archive index offset out of range");
    std::string out;
    char buf[8192];
    off_t at = static_cast<off_t>(offset);
    for (;;) {
      const ssize_t got = ::pread(fd_.get(), buf, sizeof buf, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Err("archive could not be read");
      // An offset at or past the end of the file arrives here at once and returns an empty string,
      // not an error.
      if (got == 0) return out;
      // Tested before appending, so the result never grows past cap; exactly cap bytes are still
      // accepted.
      if (out.size() + static_cast<size_t>(got) > cap) return Err("archive index too large");
      out.append(buf, static_cast<size_t>(got));
      at += got;
    }
  }

  // Exactly `n` bytes at `offset`.
  Result<std::string> read_exact(uint64_t offset, uint64_t n) {
    // The whole buffer is allocated before anything is read, so the caller must first check n
    // against the file size.
    std::string out(n, '\0');
    size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(fd_.get(), out.data() + done, n - done, offset + done);
      if (got < 0 && errno == EINTR) continue;
      // Zero means the file ended early, for instance because it shrank after its size was taken.
      if (got <= 0) return Err("archive member could not be read whole");
      done += static_cast<size_t>(got);
    }
    return out;
  }

  std::optional<uint64_t> size() const {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
  }

 private:
  UniqueFd fd_;
};

}  // namespace

std::string norm(std::string_view name) {
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return to_lower(slashed);
}

Result<RpaHeader> parse_rpa_header(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t pos = 0;
  size_t start = std::string_view::npos;
  while (pos < line.size()) {
    // Decoding moves pos past the character, so its first byte is remembered here as the possible
    // edge of a token.
    const size_t at = pos;
    const std::optional<char32_t> c = next_code_point(line, pos);
    if (!c) return Err("archive header is not UTF-8");
    if (is_space(*c)) {
      if (start != std::string_view::npos) tokens.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // A token that runs to the end of the line has no white space after it to close it. In "RPA-2.0
  // ff" the space at 7 closes the first token, and "ff" from 8 is added here.
  if (start != std::string_view::npos) tokens.push_back(line.substr(start));
  if (tokens.size() < 2) return Err("archive header has too few fields");
  RpaHeader header;
  const std::optional<uint64_t> offset = parse_hex(tokens[1]);
  if (!offset) return Err("archive header has a bad index offset");
  header.index_offset = *offset;
  // Without a third token the key stays 0, and XOR with 0 leaves the stored numbers as they are.
  if (tokens.size() >= 3) {
    const std::optional<uint64_t> key = parse_hex(tokens[2]);
    if (!key) return Err("archive header has a bad key");
    header.key = *key;
  }
  return header;
}

Result<std::string> zlib_decompress(std::string_view data, size_t max_size) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return Err("zlib stream could not be opened");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  // avail_in is narrower than size_t, so long input is handed over in slices. inflate advances
  // next_in itself, so the loop only refills the count.
  z.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT32_MAX));
  size_t fed = z.avail_in;
  std::string out;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && fed < data.size()) {
      z.avail_in = static_cast<uInt>(std::min<size_t>(data.size() - fed, UINT32_MAX));
      fed += z.avail_in;
    }
    // Reached only while the stream is unfinished. With a limit of 1000 and 100000 bytes to
    // inflate, the first round fills 1000 and the second stops here.
    if (out.size() >= max_size) {
      inflateEnd(&z);
      return Err("zlib stream inflates beyond the limit");
    }
    const size_t chunk = std::min<size_t>(max_size - out.size(), size_t{64} << 10);
    const size_t before = out.size();
    out.resize(before + chunk);
    // Set again each round, because the resize may have moved the buffer.
    z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    z.avail_out = static_cast<uInt>(chunk);
    rc = inflate(&z, Z_NO_FLUSH);
    // Drops the part of the chunk that inflate left unfilled, so out.size() counts real output
    // only.
    out.resize(before + chunk - z.avail_out);
    // With output space provided every round, Z_BUF_ERROR means the input ran out before the
    // stream's end. Empty input ends this way too.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return Err(rc == Z_BUF_ERROR ? "zlib stream is truncated" : "zlib stream is damaged");
    }
  }
  inflateEnd(&z);
  return out;
}

std::string as_bytes(const pickle::Value& v) {
  return v.is(Kind::kBytes) || v.is(Kind::kText) ? v.as_string() : std::string();
}

const pickle::Value* entry_tuple(const pickle::Value& value) {
  if (!value.is(Kind::kList) || value.items().empty()) return nullptr;
  const pickle::Value& first = *value.items()[0];
  if (!first.is(Kind::kTuple) || first.items().size() < 3) return nullptr;
  // Points into the decoded index and owns nothing, so the index must outlive it.
  return &first;
}

Result<RpaEntry> entry_from_tuple(const pickle::Value& tuple, uint64_t key) {
  // The three items are taken unchecked; callers pass only tuples that entry_tuple accepted.
  const pickle::Value& offset = *tuple.items()[0];
  const pickle::Value& length = *tuple.items()[1];
  if (!offset.is(Kind::kInt) || !length.is(Kind::kInt)) {
    return Err("archive entry offset or length is not a 64-bit integer");
  }
  // With key 0x2a a stored 78 (0x4e) becomes offset 100 (0x64). A negative number may turn into a
  // huge unsigned one, which is left to the caller's bounds check.
  return RpaEntry{as_bytes(*tuple.items()[2]), static_cast<uint64_t>(offset.as_int()) ^ key,
                  static_cast<uint64_t>(length.as_int()) ^ key};
}

Result<pickle::ValueRef> decode_rpa_index(std::string_view compressed) {
  BM_ASSIGN_OR_RETURN(std::string raw, zlib_decompress(compressed));
  BM_ASSIGN_OR_RETURN(pickle::ValueRef index, pickle::decode(raw));
  if (!index->is(Kind::kDict)) return Err("archive index is not a dictionary");
  return index;
}

RpaIndex build_rpa_index(const pickle::Value& dict, uint64_t key) {
  RpaIndex index;
  for (const auto& [name, value] : pickle::text_items(dict)) {
    const pickle::Value* tuple = entry_tuple(*value);
    if (!tuple) continue;
    Result<RpaEntry> entry = entry_from_tuple(*tuple, key);
    // Assignment overwrites an earlier key with the same normalised name, but an unusable later
    // entry leaves the earlier one in place.
    if (entry.ok()) index[norm(name)] = std::move(entry).value();
  }
  return index;
}

Result<std::string> read_member(const std::filesystem::path& path, std::string_view name) {
  File file(path);
  if (!file.is_open()) return Err("archive could not be opened");
  const std::optional<std::string> start = file.read_start(64);
  // A folder can be opened but not read, so it is turned away here together with empty files.
  if (!start || start->empty()) return Err("archive could not be read");
  const size_t line_end = start->find('\n');
  if (line_end == std::string::npos) return Err("archive header has no line feed in reach");
  BM_ASSIGN_OR_RETURN(RpaHeader header,
                      parse_rpa_header(std::string_view(*start).substr(0, line_end)));
  BM_ASSIGN_OR_RETURN(std::string compressed, file.read_rest(header.index_offset, kMaxIndexBytes));
  BM_ASSIGN_OR_RETURN(pickle::ValueRef dict, decode_rpa_index(compressed));
  const RpaIndex index = build_rpa_index(*dict, header.key);
  const auto it = index.find(norm(name));
  if (it == index.end()) return Err("no such archive member");
  const RpaEntry& entry = it->second;
  if (entry.length < entry.prefix.size()) return Err("archive member shorter than its prefix");
  // The stored length counts the prefix, which lives in the index and not in the file. A length of
  // 10 with a 4-byte prefix leaves 6 bytes to read.
  const uint64_t stored = entry.length - entry.prefix.size();
  const std::optional<uint64_t> size = file.size();
  if (!size) return Err("archive could not be read");
  // Subtracting from the size, once the offset is known to fit, avoids a sum that could wrap. It
  // also bounds the allocation in read_exact by the file's size.
  if (entry.offset > *size || stored > *size - entry.offset) {
    return Err("archive member lies outside the file");
  }
  BM_ASSIGN_OR_RETURN(std::string bytes, file.read_exact(entry.offset, stored));
  return entry.prefix + bytes;
}

}  // namespace bm::content
