/*
 * Indexes a ZIP file from its end and decodes members on demand. Opening finds the end record, or
 * the ZIP64 one when a locator stands before it, reads the central directory into memory, then
 * checks the entries against their local headers and against each other. The member list is handed
 * out after all of that has passed, so reading can rely on the data ranges in it. A read streams
 * one such range through the decoder, counting and checksumming the output on its way to the
 * caller's sink.
 */
#include "engine/zip/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <string_view>

#include "engine/zip/member_decoder.h"
#include "engine/zip/member_name.h"
#include "platform/fs.h"

namespace bm::zip {

namespace {

constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kLocalSig = 0x04034b50;
// These are the fixed parts of the records; names, extra fields and comments come on top, so a
// record is at least this long.
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
// The directory is read into memory whole, so this caps that allocation at 512 MiB even when the
// file is large enough to hold more.
constexpr uint64_t kMaxCentralDirectory = uint64_t{512} << 20;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kMethodAes = 99;

Error damaged(const std::string& what) { return Err("damaged ZIP archive: " + what); }

// Little-endian fields of a byte range; reading past its end marks it failed and yields zeros.
class Fields {
 public:
  explicit Fields(std::string_view data) : data_(data) {}
  uint16_t u16() { return static_cast<uint16_t>(take(2)); }
  uint32_t u32() { return static_cast<uint32_t>(take(4)); }
  uint64_t u64() { return take(8); }
  // The test subtracts because pos_ never passes the size, while pos_ + n could wrap. A failure
  // moves to the end and stays recorded, so a caller may read a whole record and ask failed()
  // once.
  std::string_view bytes(size_t n) {
    if (n > data_.size() - pos_) {
      failed_ = true;
      pos_ = data_.size();
      return {};
    }
    std::string_view out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  bool failed() const { return failed_; }
  bool at_end() const { return pos_ == data_.size(); }

 private:
  uint64_t take(size_t n) {
    std::string_view b = bytes(n);
    uint64_t v = 0;
    // Goes from the last byte down, so the first byte ends up lowest: 50 4b 01 02 gives
    // 0x02014b50. After a failed read the range is empty and the value stays 0.
    for (size_t i = b.size(); i-- > 0;) v = v << 8 | static_cast<uint8_t>(b[i]);
    return v;
  }
  // A view, not a copy: the buffer must outlive this object and the ranges bytes() hands out.
  std::string_view data_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Gives exactly `size` bytes or an error, looping because pread may return fewer. The buffer is
// allocated up front, so callers must bound `size` first.
Result<std::string> read_at(int fd, uint64_t offset, size_t size) {
  std::string out(size, '\0');
  size_t done = 0;
  while (done < size) {
    ssize_t got = pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Err(std::string("cannot read archive: ") + std::strerror(errno));
    // Zero means end of file with bytes still owed; without this the loop would never finish.
    if (got == 0) return damaged("the file is truncated");
    done += static_cast<size_t>(got);
  }
  return out;
}

// Where the central directory lies, from the end records.
struct Directory {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t entries = 0;
  uint64_t limit = 0;  // the first byte after room for the directory (the end records)
};

// Expects the caller to have matched the locator's signature. Counts, size and offset all come
// from the ZIP64 record; the short end record's values are dropped.
Result<Directory> read_zip64_end(int fd, uint64_t locator_pos) {
  BM_ASSIGN_OR_RETURN(std::string loc, read_at(fd, locator_pos, kZip64LocatorSize));
  Fields l(loc);
  l.u32();
  uint32_t end_disk = l.u32();
  uint64_t end_offset = l.u64();
  uint32_t disks = l.u32();
  if (end_disk != 0 || disks > 1) return Err("multi-volume ZIP archives are not supported");
  // The whole record must fit before the locator. The first half of the test keeps the subtraction
  // in the second from wrapping.
  if (end_offset > locator_pos || locator_pos - end_offset < kZip64EndSize)
    return damaged("the ZIP64 end record lies outside the file");
  BM_ASSIGN_OR_RETURN(std::string rec, read_at(fd, end_offset, kZip64EndSize));
  Fields f(rec);
  if (f.u32() != kZip64EndSig) return damaged("the ZIP64 end record is missing");
  f.u64();  // record size
  f.u16();  // made by
  f.u16();  // needed
  uint32_t disk = f.u32();
  uint32_t cd_disk = f.u32();
  uint64_t on_disk = f.u64();
  Directory d;
  d.entries = f.u64();
  d.size = f.u64();
  d.offset = f.u64();
  // This record comes before the locator and the short end record, so the directory has to stop
  // here already.
  d.limit = end_offset;
  if (disk != 0 || cd_disk != 0 || on_disk != d.entries)
    return Err("multi-volume ZIP archives are not supported");
  return d;
}

Result<Directory> find_directory(int fd, uint64_t file_size) {
  // The comment length is a 16-bit field, so the record starts at most 22 + 65535 = 65557 bytes
  // before the end of the file.
  size_t tail_size = static_cast<size_t>(std::min<uint64_t>(file_size, kEndSize + 0xffff));
  if (tail_size < kEndSize) return Err("not a ZIP archive (the file is too short)");
  uint64_t tail_pos = file_size - tail_size;
  BM_ASSIGN_OR_RETURN(std::string tail, read_at(fd, tail_pos, tail_size));
  // The last end record whose comment fits; one whose comment ends the file exactly is preferred.
  std::optional<size_t> found;
  // Walks backwards; the extra 1 and the decrement inside the test let p reach 0 without the
  // unsigned counter wrapping.
  for (size_t p = tail_size - kEndSize + 1; p-- > 0;) {
    Fields f(std::string_view(tail).substr(p, kEndSize));
    if (f.u32() != kEndSig) continue;
    Fields c(std::string_view(tail).substr(p + 20, 2));
    size_t end = p + kEndSize + c.u16();
    // A comment running past the file means these bytes are no usable end record, perhaps just the
    // signature occurring by chance.
    if (end > tail_size) continue;
    // Kept as a fallback for files with bytes appended after the archive, where no comment ends
    // exactly at the end of the file.
    if (!found) found = p;
    if (end == tail_size) {
      found = p;
      break;
    }
  }
  if (!found) return Err("not a ZIP archive (no end of central directory record)");
  uint64_t end_pos = tail_pos + *found;
  Fields f(std::string_view(tail).substr(*found, kEndSize));
  f.u32();
  uint16_t disk = f.u16(), cd_disk = f.u16(), on_disk = f.u16();
  Directory d;
  d.entries = f.u16();
  d.size = f.u32();
  d.offset = f.u32();
  d.limit = end_pos;
  // The locator stands directly before the end record. It is looked for before the disk checks
  // below, since the short fields may hold placeholders in a ZIP64 archive.
  if (end_pos >= kZip64LocatorSize) {
    BM_ASSIGN_OR_RETURN(std::string sig, read_at(fd, end_pos - kZip64LocatorSize, 4));
    if (Fields(sig).u32() == kZip64LocatorSig)
      return read_zip64_end(fd, end_pos - kZip64LocatorSize);
  }
  if (disk != 0 || cd_disk != 0 || on_disk != d.entries)
    return Err("multi-volume ZIP archives are not supported");
  return d;
}

// An entry while indexing. The raw name is kept beside the decoded one because the local header
// must match it byte for byte.
struct RawEntry {
  Member member;
  std::string raw_name;
  uint64_t local_offset = 0;
};

// The ZIP64 field holds values just for those directory fields that are all ones, in the order
// size, compressed size, offset, disk. The reads below must keep that order: if offset32 alone is
// 0xffffffff, the first eight bytes are the offset. Without such a field the 32-bit values stand.
Status apply_zip64(std::string_view extra, uint32_t size32, uint32_t csize32, uint32_t offset32,
                   uint16_t disk16, Member& m, uint64_t& offset) {
  Fields x(extra);
  while (!x.at_end()) {
    uint16_t id = x.u16();
    uint16_t len = x.u16();
    std::string_view data = x.bytes(len);
    if (x.failed()) return Ok();  // a malformed extra field carries nothing we read
    if (id != 0x0001) continue;
    Fields z(data);
    if (size32 == 0xffffffff) m.size = z.u64();
    if (csize32 == 0xffffffff) m.compressed_size = z.u64();
    if (offset32 == 0xffffffff) offset = z.u64();
    if (disk16 == 0xffff && z.u32() != 0) return Err("multi-volume ZIP archives are not supported");
    if (z.failed()) return damaged("a ZIP64 extra field is too short");
    return Ok();
  }
  return Ok();
}

// Needs the decoded name, so that "docs\" counts as a folder like "docs/". A trailing slash
// outranks the mode, and the DOS folder bit 0x10 counts just when no mode was recorded. For host
// 3, external 0xA1FF0000 gives mode 0120777, a symlink.
void classify(uint16_t made_by, uint32_t external, Member& m) {
  unsigned host = made_by >> 8;
  uint32_t mode = external >> 16;
  if ((host == 3 || host == 19) && mode != 0) m.unix_mode = mode;
  if (!m.name.empty() && m.name.back() == '/') {
    m.kind = MemberKind::kDirectory;
  } else if (m.unix_mode && S_ISLNK(*m.unix_mode)) {
    m.kind = MemberKind::kSymlink;
  } else if ((m.unix_mode && S_ISDIR(*m.unix_mode)) || (!m.unix_mode && (external & 0x10))) {
    m.kind = MemberKind::kDirectory;
  }
}

// The caller has bounded `count` by the directory's size, so the reservation stays in proportion
// to the file. Bytes left after the last counted entry are ignored.
Result<std::vector<RawEntry>> read_central(std::string_view cd, uint64_t count) {
  std::vector<RawEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  Fields f(cd);
  for (uint64_t i = 0; i < count; ++i) {
    if (f.u32() != kCentralSig) return damaged("central directory entry " + std::to_string(i));
    RawEntry e;
    Member& m = e.member;
    uint16_t made_by = f.u16();
    f.u16();  // needed
    m.flags = f.u16();
    m.method = f.u16();
    f.u32();  // time and date
    m.crc32 = f.u32();
    uint32_t csize32 = f.u32(), size32 = f.u32();
    uint16_t name_len = f.u16(), extra_len = f.u16(), comment_len = f.u16();
    uint16_t disk16 = f.u16();
    f.u16();  // internal attributes
    uint32_t external = f.u32();
    uint32_t offset32 = f.u32();
    e.raw_name = std::string(f.bytes(name_len));
    std::string_view extra = f.bytes(extra_len);
    f.bytes(comment_len);
    // One check covers the entry: a read past the end has yielded zeros or empty ranges up to
    // here, and none of them has been used yet.
    if (f.failed()) return damaged("the central directory is truncated");
    m.size = size32;
    m.compressed_size = csize32;
    e.local_offset = offset32;
    // Runs after the 32-bit values are set, because it replaces just the saturated ones.
    BM_TRY(apply_zip64(extra, size32, csize32, offset32, disk16, m, e.local_offset));
    if (disk16 != 0 && disk16 != 0xffff) return Err("multi-volume ZIP archives are not supported");
    m.name = decode_member_name(e.raw_name, m.flags & kFlagUtf8);
    classify(made_by, external, m);
    entries.push_back(std::move(e));
  }
  return entries;
}

// The AES method counts as encryption even with no flag bit set, so such a member is reported as
// encrypted rather than as an unknown method.
bool encrypted(const Member& m) {
  return (m.flags & (kFlagEncrypted | kFlagStrongEncryption)) || m.method == kMethodAes;
}

// Checks the member's local header against its directory entry and finds where its data starts.
Status check_local(int fd, uint64_t cd_offset, RawEntry& e) {
  Member& m = e.member;
  // Members must end before the central directory starts, so its offset is the limit for headers
  // and data alike.
  uint64_t room = cd_offset;
  if (e.local_offset > room || room - e.local_offset < kLocalSize + e.raw_name.size())
    return damaged(describe(m) + " lies outside the archive");
  BM_ASSIGN_OR_RETURN(std::string head,
                      read_at(fd, e.local_offset, kLocalSize + e.raw_name.size()));
  Fields f(head);
  if (f.u32() != kLocalSig) return damaged(describe(m) + " has no local header");
  f.u16();  // needed
  uint16_t flags = f.u16();
  uint16_t method = f.u16();
  f.u32();  // time and date
  uint32_t crc = f.u32(), csize = f.u32(), size = f.u32();
  uint16_t name_len = f.u16(), extra_len = f.u16();
  // Of the flags only the encryption bit is compared; other bits may differ. The name's length is
  // tested first because `head` holds just as many name bytes as the directory recorded.
  bool same = method == m.method && (flags & kFlagEncrypted) == (m.flags & kFlagEncrypted) &&
              name_len == e.raw_name.size() && f.bytes(name_len) == e.raw_name;
  // With a data descriptor the CRC and sizes follow the data, so the local fields may be blank. An
  // all-ones size points to a ZIP64 field and is accepted unread.
  if (same && !(flags & kFlagDataDescriptor)) {
    same = crc == m.crc32 && (csize == 0xffffffff || csize == m.compressed_size) &&
           (size == 0xffffffff || size == m.size);
  }
  if (!same) return damaged(describe(m) + ": local header differs from the central directory");
  // The local extra field may differ in length from the directory's, so the data start is known
  // only now. With offset 0, a 5-byte name and no extra field it is 35.
  m.data_offset = e.local_offset + kLocalSize + name_len + extra_len;
  if (m.data_offset > room || room - m.data_offset < m.compressed_size)
    return damaged(describe(m) + ": data lies outside the archive");
  // Encryption adds bytes of its own to the data, so the sizes are held equal just for plain
  // stored members.
  if (m.method == kStored && !encrypted(m) && m.compressed_size != m.size)
    return damaged(describe(m) + ": stored sizes differ");
  return Ok();
}

// Members whose local header and data overlap another's (a way to build decompression bombs).
Status check_overlap(const std::vector<RawEntry>& entries) {
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return entries[a].local_offset < entries[b].local_offset; });
  uint64_t end = 0;
  for (size_t i : order) {
    const RawEntry& e = entries[i];
    if (e.local_offset < end) return damaged(describe(e.member) + " overlaps another member");
    end = e.member.data_offset + e.member.compressed_size;
  }
  return Ok();
}

Result<std::vector<Member>> index_archive(int fd, uint64_t file_size) {
  BM_ASSIGN_OR_RETURN(Directory d, find_directory(fd, file_size));
  // The directory may end short of the end records but must not reach into them.
  if (d.offset > d.limit || d.limit - d.offset < d.size)
    return damaged("the central directory lies outside the file");
  if (d.size > kMaxCentralDirectory) return damaged("the central directory is too large");
  // An entry takes at least 46 bytes, so 1000 entries need 46000. This runs before the count is
  // used to reserve memory.
  if (d.entries > d.size / kCentralSize)
    return damaged("the central directory cannot hold " + std::to_string(d.entries) + " entries");
  BM_ASSIGN_OR_RETURN(std::string cd, read_at(fd, d.offset, static_cast<size_t>(d.size)));
  BM_ASSIGN_OR_RETURN(std::vector<RawEntry> entries, read_central(cd, d.entries));
  // This fills in the data offsets that the overlap check works with.
  for (RawEntry& e : entries) BM_TRY(check_local(fd, d.offset, e));
  BM_TRY(check_overlap(entries));
  std::vector<Member> members;
  members.reserve(entries.size());
  for (RawEntry& e : entries) members.push_back(std::move(e.member));
  return members;
}

}  // namespace

std::string describe(const Member& member) { return "member \"" + member.name + "\""; }

Result<Archive> Archive::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(fs_error("open the archive", path, errno));
  return open_fd(fd);
}

Result<Archive> Archive::open_fd(int fd) {
  // The archive owns the descriptor from here on, so the early returns below close it too.
  Archive archive(fd, {});
  struct stat st;
  if (fstat(fd, &st) != 0) return Err(std::string("cannot read archive: ") + std::strerror(errno));
  // The index relies on st_size and on reads at offsets, which pipes and devices do not offer
  // dependably.
  if (!S_ISREG(st.st_mode)) return Err("cannot read archive: not a regular file");
  BM_ASSIGN_OR_RETURN(archive.members_, index_archive(fd, static_cast<uint64_t>(st.st_size)));
  return archive;
}

Archive::Archive(int fd, std::vector<Member> members) : fd_(fd), members_(std::move(members)) {}

// Compares device and inode without following a link at `path`. A hard link to the same file
// therefore answers true, and a failing stat answers false.
bool Archive::is_at(const std::string& path) const {
  struct stat opened, named;
  return fstat(fd_.get(), &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

Status check_decodable(const Member& m) {
  if (encrypted(m)) return Err(describe(m) + " is encrypted, which is not supported");
  if (!method_supported(m.method))
    return Err(describe(m) + " uses the unsupported compression method " + method_name(m.method));
  return Ok();
}

// The count and checksum are local to the call. The sink gets data before the final checks, so its
// output counts as good only once Ok comes back; an index out of range throws.
Status Archive::read_member(size_t index, const ByteSink& sink) const {
  const Member& m = members_.at(index);
  BM_TRY(check_decodable(m));
  uLong crc = crc32_z(0, nullptr, 0);
  uint64_t written = 0;
  ByteSink checked = [&](const uint8_t* data, size_t size) -> Status {
    // `written` never exceeds the recorded size, so the subtraction cannot wrap. With 3000 of 4000
    // bytes written, a block of 2000 is refused before the sink sees it.
    if (size > m.size - written) return Err(describe(m) + " is larger than recorded");
    written += size;
    crc = crc32_z(crc, data, size);
    return sink(data, size);
  };
  FileRangeSource source(fd_.get(), m.data_offset, m.compressed_size);
  Status decoded = decode_member(m.method, m.size, source, checked);
  if (!decoded.ok()) {
    const std::string& why = decoded.error();
    // Errors from the wrapper above, or from a sink, may already begin with the member's name; it
    // is not put in front twice.
    return why.rfind(describe(m), 0) == 0 ? decoded : Err(describe(m) + ": " + why);
  }
  if (written != m.size) return Err(describe(m) + " is shorter than recorded");
  if (crc != m.crc32) return Err(describe(m) + ": CRC-32 mismatch, the archive is damaged");
  return Ok();
}

}  // namespace bm::zip
