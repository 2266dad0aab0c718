/*
 * Recognises a program by its first bytes and widens its mode. A finished file is read back by
 * mark_if_program, while a file being written passes its bytes to ProgramHead, which gathers four
 * and decides once. Both ignore a failed fchmod.
 */
#include "platform/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace bm {
namespace {

// Enough of a file to tell a program.
constexpr size_t kHeadSize = 4;

void add_exec_bits(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  const mode_t mode = st.st_mode & 07777;
  if (with_exec_bits(mode) != mode) (void)::fchmod(fd, with_exec_bits(mode));
}

}  // namespace

bool starts_as_program(std::string_view head) {
  return head.starts_with(
             "\x7f"
             "ELF") ||
         head.starts_with("#!");
}

// Shifting a read bit right by two gives the same class's execute bit: 0640 yields 0110, so the
// result is 0750.
mode_t with_exec_bits(mode_t mode) { return mode | ((mode & 0444) >> 2); }

void mark_if_program(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const mode_t mode = st.st_mode & 07777;
  if (with_exec_bits(mode) == mode) return;
  char head[kHeadSize];
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n > 0 && starts_as_program(std::string_view(head, static_cast<size_t>(n))))
    (void)::fchmod(fd, with_exec_bits(mode));
}

void mark_if_program_at(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO here would wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.valid()) mark_if_program(fd.get());
}

void ProgramHead::next(int fd, std::string_view data) {
  if (decided_) return;
  // Takes only what is missing: after "\x7f", a piece "ELF\x02" adds three bytes.
  head_.append(data.substr(0, kHeadSize - head_.size()));
  if (head_.size() == kHeadSize) decide(fd);
}

void ProgramHead::complete(int fd) {
  if (!decided_) decide(fd);
}

void ProgramHead::decide(int fd) {
  decided_ = true;
  program_ = starts_as_program(head_);
  if (program_) add_exec_bits(fd);
}

}  // namespace bm
