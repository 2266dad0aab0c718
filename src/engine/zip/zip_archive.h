// A ZIP archive opened for reading: its central directory as the member list, and the decoded
// bytes of any member on demand. Every size and offset is checked against the file, so a damaged
// or hostile archive gives an error, never a crash or an allocation the file does not justify.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/zip/byte_stream.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace bm::zip {

enum class MemberKind { kFile, kDirectory, kSymlink };

struct Member {
  std::string name;  // UTF-8 (flagged) or CP437 decoded, backslashes turned into '/'
  MemberKind kind = MemberKind::kFile;
  std::optional<uint32_t> unix_mode;  // the recorded st_mode, when a Unix host recorded one
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t data_offset = 0;  // first byte of the member's data, past its local header
};

class Archive {
 public:
  // Opens and indexes the archive at `path`.
  static Result<Archive> open(const std::string& path);
  // The same for an open descriptor, which the archive takes over (closed on failure too).
  static Result<Archive> open_fd(int fd);

  const std::vector<Member>& members() const { return members_; }

  // Whether `path` names the very file the archive was opened from (a link there does not).
  bool is_at(const std::string& path) const;

  // Decodes member `index` into `sink` and checks its size and CRC-32. Safe to call from several
  // threads at once.
  Status read_member(size_t index, const ByteSink& sink) const;

 private:
  Archive(int fd, std::vector<Member> members);

  UniqueFd fd_;
  std::vector<Member> members_;
};

// Fails for a member the reader cannot decode: encrypted, or of an unsupported method.
Status check_decodable(const Member& member);

// "member "NAME"": how every member-related message begins.
std::string describe(const Member& member);

}  // namespace bm::zip
