// Program files among the files written into a game folder: a PC build's
// Linux programs start with an ELF header or an interpreter line, and they
// must be executable the moment they carry their final names, so that a run
// cut short anywhere leaves none that cannot start.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace bm {

// Whether a file that starts with `head` is a program: "\x7f" "ELF" or "#!".
bool starts_as_program(std::string_view head);

// `mode` with the execute bits its read bits allow (owner, group, others).
mode_t with_exec_bits(mode_t mode);

// Gives the regular file open for reading as `fd` the execute bits its read
// bits allow when it starts as a program, and changes nothing else. Never
// fails: a file system without modes keeps what it has.
void mark_if_program(int fd);

// The same for the file at `path`, opened without following a link at its
// last name: a link, a device or a folder there is left alone.
void mark_if_program_at(const std::filesystem::path& path);

// Watches the first bytes of a file written in place from its first byte,
// and gives it its execute bits as soon as they show a program: before the
// rest of it is written, so that no complete program lies there without them.
class ProgramHead {
 public:
  // Called with the file's next bytes before they are written to `fd`.
  void next(int fd, std::string_view data);
  // Called once the file is complete: a program shorter than a head is one too.
  void complete(int fd);
  bool is_program() const { return program_; }

 private:
  void decide(int fd);

  std::string head_;
  bool decided_ = false;
  bool program_ = false;
};

}  // namespace bm
