/*
 * Checks when execute bits appear: step by step as ProgramHead is handed a file's pieces, and at
 * once for a finished file marked by its path. While writing, the mode is read before the piece
 * itself is written, so the expected lists show the exact moment of the change.
 */
#include "platform/program_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/test_folder.h"
#include "platform/file_mode_for_test.h"
#include "platform/unique_fd.h"

namespace bm {
namespace {

namespace fs = std::filesystem;
using library::TestFolder;

// Split in two because the hex escape would otherwise take the E as another digit.
constexpr char kElf[] =
    "\x7f"
    "ELF\x02\x01\x01";

// Writes `pieces` into a new file as a writer in place does, and answers the
// file's mode after each piece was handed over and after the file completed.
std::vector<uint32_t> modes_while_written(const fs::path& path,
                                          const std::vector<std::string>& pieces) {
  // The umask can narrow the mode given to open, so fchmod sets 0644 again as a known start.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  ::fchmod(fd.get(), 0644);
  ProgramHead head;
  std::vector<uint32_t> modes;
  for (const std::string& piece : pieces) {
    head.next(fd.get(), piece);
    modes.push_back(mode_of(path));
    EXPECT_EQ(::write(fd.get(), piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
  }
  head.complete(fd.get());
  modes.push_back(mode_of(path));
  return modes;
}

TEST(ProgramHead, AProgramIsExecutableOnceItsFirstBytesAreKnown) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<uint32_t> modes;
  };
  // One mode is expected per piece and one more after complete. Byte by byte, the fourth piece
  // fills the head and turns 0644 into 0755; "#" and "!" never fill it, so complete decides.
  const Case cases[] = {
      {"whole", {kElf}, {0755, 0755}},
      {"byte by byte", {"\x7f", "E", "L", "F", "rest"}, {0644, 0644, 0644, 0755, 0755, 0755}},
      {"script", {"#!/bin/sh\n", "exec true\n"}, {0755, 0755, 0755}},
      {"short script", {"#", "!"}, {0644, 0644, 0755}},
      {"data", {"PK\x03\x04", "#!/bin/sh"}, {0644, 0644, 0644}},
      {"half magic", {"\x7f", "EL"}, {0644, 0644, 0644}},
      {"empty", {}, {0644}},
  };
  TestFolder folder;
  for (const Case& c : cases) {
    EXPECT_EQ(modes_while_written(folder / c.name, c.pieces), c.modes) << c.name;
  }
}

TEST(ProgramFile, MarkingAtAPathLeavesALinkAndWhatItNamesAlone) {
  TestFolder folder;
  const fs::path program = folder.put("tool", kElf);
  ::chmod(program.c_str(), 0644);
  // The target is a program without its bits, so following the link would show as 0755.
  fs::create_symlink(program, folder / "tool.part");
  mark_if_program_at(folder / "tool.part");
  EXPECT_EQ(mode_of(program), 0644u);
  mark_if_program_at(program);
  EXPECT_EQ(mode_of(program), 0755u);
}

}  // namespace
}  // namespace bm
