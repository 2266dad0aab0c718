/*
 * Checks the checkpoint writer on a real folder: numbering and order, the draining destructor, and
 * a write that cannot succeed. The fixture gives each test a fresh temporary folder and removes it
 * afterwards. Results are judged by reading the state file back or by looking at the folder.
 */
#include "engine/checkpoint_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "library/folder_files.h"
#include "platform/remove_tree_for_test.h"

namespace bm::engine {
namespace {

namespace fs = std::filesystem;
using library::FileEntry;

class CheckpointWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "bm-checkpoints-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // mkdtemp fills in the X's within tmpl itself, so the name is right only after the call.
    dir_ = tmpl;
  }
  void TearDown() override { remove_tree(dir_); }

  static std::vector<FileEntry> first(size_t n) {
    std::vector<FileEntry> out;
    for (size_t i = 0; i < n; ++i)
      out.push_back(FileEntry{"f" + std::to_string(i), i, std::string(64, 'a'), std::nullopt});
    return out;
  }

  fs::path dir_;
};

TEST_F(CheckpointWriterTest, WritesEveryCheckpointInOrder) {
  CheckpointWriter writer(dir_);
  EXPECT_EQ(writer.queued(), 0u);
  writer.wait(0);  // nothing to wait for
  for (size_t n = 1; n <= 20; ++n) EXPECT_EQ(writer.write(first(n)), n);
  writer.wait(20);
  EXPECT_EQ(writer.written(), 20u);
  EXPECT_EQ(library::read_state(dir_), first(20)) << "the last one written is the last queued";
}

TEST_F(CheckpointWriterTest, GoingAwayWritesWhatWasQueued) {
  {
    CheckpointWriter writer(dir_);
    writer.write(first(1));
    // The scope ends with no wait(), so the destructor has to get both lists written, the longer
    // one last.
    writer.write(first(3));
  }
  EXPECT_EQ(library::read_state(dir_), first(3));
}

TEST_F(CheckpointWriterTest, AFailedWriteCountsAsWrittenAndIsIgnored) {
  CheckpointWriter writer(dir_ / "missing");
  // Returns because the count rises whatever write_state answers; otherwise this wait would hang.
  writer.wait(writer.write(first(2)));
  EXPECT_EQ(writer.written(), 1u);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace bm::engine
