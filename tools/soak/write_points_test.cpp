#include "write_points.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/fs.h"

namespace soak {
namespace {

namespace sfs = std::filesystem;

class WritePointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (sfs::temp_directory_path() / "write_points.XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override { sfs::remove_all(dir_); }

  struct Outcome {
    bool killed = false;
    uint64_t all = 0;
    uint64_t records = 0;
  };

  // Runs `body` in a child process that counts its write points (and kills itself at one).
  static Outcome armed(uint64_t kill_at, bool records_only, const std::function<void()>& body) {
    int counts[2];
    EXPECT_EQ(::pipe(counts), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(counts[0]);
      write_points_arm(kill_at, records_only);
      body();
      uint64_t points[2] = {write_points_all(), write_points_records()};
      (void)!::write(counts[1], points, sizeof points);  // a pipe: no write point
      ::_exit(0);
    }
    ::close(counts[1]);
    Outcome out;
    uint64_t points[2] = {0, 0};
    if (::read(counts[0], points, sizeof points) == sizeof points) {
      out.all = points[0];
      out.records = points[1];
    }
    ::close(counts[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return out;
  }

  static void write_in_place(const sfs::path& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }

  sfs::path dir_;
};

TEST_F(WritePointsTest, RecordWritesCountOneByOneAndGameDataByTheQuarterMebibyte) {
  Outcome out = armed(0, false, [&] {
    ASSERT_TRUE(bm::write_file_atomic(dir_ / "installed.json", "[]").ok());
    ASSERT_TRUE(bm::write_file_atomic(dir_ / ".zrk-installed.json", "[]").ok());
    int fd = ::open((dir_ / "game.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    const std::string block(16 << 10, 'g');
    for (int i = 0; i < 64; ++i) ASSERT_EQ(::write(fd, block.data(), block.size()), 16 << 10);
    ::close(fd);
    ::unlink((dir_ / "game.bin").c_str());
  });
  ASSERT_FALSE(out.killed);
  // Each atomic write: its temporary opened, written, renamed.
  EXPECT_EQ(out.records, 6u);
  // The game file: its open, its first block, each 256 KiB boundary crossed, its removal.
  EXPECT_EQ(out.all, 6u + 1 + 1 + 4 + 1);
}

TEST_F(WritePointsTest, AKillComesJustBeforeItsPoint) {
  struct Case {
    const char* writer;
    uint64_t kill_at;  // among record points
    bool killed;
    const char* left;  // the index after the run
  };
  const Case cases[] = {
      {"in place", 1, true, "old"},    // before the truncating open
      {"in place", 2, true, ""},       // truncated, not yet written: the torn index
      {"in place", 3, false, "new"},   // only two points
      {"atomic", 1, true, "old"},      // temporary not yet made
      {"atomic", 2, true, "old"},      // temporary empty
      {"atomic", 3, true, "old"},      // temporary whole, not yet renamed
      {"atomic", 4, false, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.writer) + " " + std::to_string(c.kill_at));
    // Without the temporaries of earlier kills, whose removal would take points.
    sfs::remove_all(dir_);
    sfs::create_directory(dir_);
    const sfs::path index = dir_ / "installed.json";
    write_in_place(index, "old");
    Outcome out = armed(c.kill_at, true, [&] {
      if (std::string(c.writer) == "atomic") {
        ASSERT_TRUE(bm::write_file_atomic(index, "new").ok());
      } else {
        write_in_place(index, "new");
      }
    });
    EXPECT_EQ(out.killed, c.killed);
    EXPECT_EQ(bm::read_file(index).value(), c.left);
  }
}

}  // namespace
}  // namespace soak
