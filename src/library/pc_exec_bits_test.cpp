/*
 * Runs restore_pc_exec_bits over temporary folders and compares file modes afterwards. A table
 * pairs each file's content and starting mode with the mode it must end with; two further tests
 * place symbolic links inside the folder and in front of it.
 */
#include "library/pc_exec_bits.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "library/test_folder.h"
#include "platform/file_mode_for_test.h"

namespace bm::library {
namespace {

namespace fs = std::filesystem;

// The literal is split because a hex escape takes in every hex digit after it, and the E of ELF is
// one.
constexpr char kElf[] =
    "\x7f"
    "ELF\x02\x01\x01";
constexpr char kScript[] = "#!/bin/sh\nexit 0\n";

// The mode is set by chmod after the write, so the process's umask has no say in it.
fs::path put(const TestFolder& f, const std::string& rel, const std::string& content, mode_t mode) {
  const fs::path p = f.put(rel, content);
  ::chmod(p.c_str(), mode);
  return p;
}

TEST(PcExecBits, ProgramsGainTheExecuteBitsTheirReadBitsAllow) {
  struct Case {
    const char* path;
    std::string content;
    mode_t before, after;
  };
  // Each read bit brings the execute bit of its own class: 0640 lets owner and group read and
  // becomes 0750, 0604 becomes 0705, and 0200 has no read bit and so gains nothing.
  const Case cases[] = {
      {"lib/py3-linux-x86_64/Game", kElf, 0644, 0755},
      {"Game.sh", kScript, 0644, 0755},
      {"private.sh", kScript, 0600, 0700},
      {"group.sh", kScript, 0640, 0750},
      {"others-only.sh", kScript, 0604, 0705},
      {"sticky.sh", kScript, 02644, 02755},  // other bits stay as they are
      {"already.sh", kScript, 0750, 0750},
      {"Game.exe", "MZ\x90", 0644, 0644},
      {"Game.py", "import sys\n", 0644, 0644},
      {"half-magic",
       "\x7f"
       "EL",
       0644, 0644},
      {"hash", "#", 0644, 0644},
      {"empty", "", 0644, 0644},
      {"unreadable.sh", kScript, 0200, 0200},
  };
  TestFolder install;
  for (const Case& c : cases) put(install, c.path, c.content, c.before);
  restore_pc_exec_bits(install.root());
  for (const Case& c : cases) EXPECT_EQ(mode_of(install / c.path), c.after) << c.path;
}

TEST(PcExecBits, NothingOutsideTheFolderChanges) {
  TestFolder install, outside;
  const fs::path far_program = put(outside, "tool", kElf, 0644);
  put(outside, "bin/game", kScript, 0644);
  const fs::path inside = put(install, "real/Game.sh", kScript, 0644);
  fs::create_symlink(far_program, install / "Game.sh");
  fs::create_symlink(outside / "bin", install / "lib");
  fs::create_symlink(inside, install / "Other.sh");  // reached through its own path

  restore_pc_exec_bits(install.root());
  EXPECT_EQ(mode_of(far_program), 0644u);
  EXPECT_EQ(mode_of(outside / "bin/game"), 0644u);
  EXPECT_EQ(mode_of(inside), 0755u);
}

TEST(PcExecBits, AnInstallFolderReachedThroughALinkIsTreated) {
  TestFolder games;
  put(games, "disk/g/Game.sh", kScript, 0644);
  fs::create_symlink(games / "disk/g", games / "g");
  // The root itself is a link here: the rule against following links holds for entries below it
  // only.
  restore_pc_exec_bits(games / "g");
  EXPECT_EQ(mode_of(games / "disk/g/Game.sh"), 0755u);
}

}  // namespace
}  // namespace bm::library
