/*
 * Exercises the file-system helpers on real files in a fresh temporary folder for each test.
 * Failures are provoked with real conditions, such as a missing folder, a file-size limit or a
 * folder standing where a file should go, and the exact message is compared. Most tests then look
 * at what is left on disk, since a leftover temporary file or a changed link target would not show
 * in the returned status.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/file_size_limit_for_test.h"

namespace bm {
namespace {

namespace sfs = std::filesystem;

// Gives each test its own folder, made before it and removed with everything inside it afterwards.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (sfs::temp_directory_path() / "fs_test.XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so it needs a writable string and not a
    // constant.
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override { sfs::remove_all(dir_); }

  void put(const sfs::path& p, const std::string& text) {
    sfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // Counts the direct entries of the folder, hidden ones included, so a leftover temporary file,
  // whose name starts with a dot, raises the count.
  size_t entries() {
    return std::distance(sfs::directory_iterator(dir_), sfs::directory_iterator());
  }

  sfs::path dir_;
};

TEST_F(FsTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  ASSERT_TRUE(write_file_atomic(dir_ / "f.json", "first").ok());
  ASSERT_TRUE(write_file_atomic(dir_ / "f.json", "[1]").ok());
  EXPECT_EQ(*read_file(dir_ / "f.json"), "[1]");
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(sfs::status(dir_ / "f.json").permissions() & sfs::perms::owner_write,
            sfs::perms::owner_write);
}

TEST_F(FsTest, AtomicWriteRemovesTemporariesOfItsTargetLeftByDeadWriters) {
  // The child exits at once and is waited for, which yields a process id that belonged to a real
  // process and is now gone. Without the wait it would stay a zombie, kill(pid, 0) would still
  // succeed, and its files would count as those of a live writer.
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child), live = std::to_string(getpid());
  // Each name fails one condition for removal. Process 1 exists, so kill either succeeds or fails
  // with something other than ESRCH; "-0" lacks the third number; the trailing "x" stops the
  // number parsing early; and 0 is rejected as a process id.
  const std::vector<std::string> kept = {
      ".f.json.tmp-" + live + "-3-123456",  // a writer of this process may be busy with it
      ".f.json.tmp-1-0-1",                  // a live process's
      ".g.json.tmp-" + dead + "-0-1",       // another file's
      ".f.json.tmp-" + dead + "-0",         // not a name the writer makes
      ".f.json.tmp-" + dead + "-0-1x",
      "f.json.tmp-" + dead + "-0-1",
      ".f.json.tmp-0-0-1",
  };
  for (const std::string& name : kept) put(dir_ / name, "kept");
  put(dir_ / (".f.json.tmp-" + dead + "-0-42"), "{\"torn");
  // The name fits and the writer is dead, but cleanup takes only regular files, so this folder
  // must stay.
  sfs::create_directory(dir_ / (".f.json.tmp-" + dead + "-1-42"));
  ASSERT_TRUE(write_file_atomic(dir_ / "f.json", "[1]").ok());
  EXPECT_FALSE(sfs::exists(dir_ / (".f.json.tmp-" + dead + "-0-42")));
  EXPECT_TRUE(sfs::is_directory(dir_ / (".f.json.tmp-" + dead + "-1-42")));
  for (const std::string& name : kept) EXPECT_EQ(*read_file(dir_ / name), "kept") << name;
  EXPECT_EQ(*read_file(dir_ / "f.json"), "[1]");
}

TEST_F(FsTest, FailedAtomicWriteKeepsTheOldFile) {
  put(dir_ / "f.json", "old content");
  // The lambda limits the lifetime of the file-size limit: it is lifted before the checks below
  // run. Of the 100000 bytes, the first write takes 4096 and the next one fails with EFBIG.
  Status s = [&] {
    FileSizeLimitForTest limit(4096);  // the new content's write fails half-way
    return write_file_atomic(dir_ / "f.json", std::string(100000, 'x'));
  }();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Cannot write " + (dir_ / "f.json").string() + ": File too large");
  EXPECT_EQ(*read_file(dir_ / "f.json"), "old content");
  // The single entry is the old file, so the half-written temporary was removed.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FsTest, AtomicWriteIntoMissingFolderFails) {
  Status s = write_file_atomic(dir_ / "nope" / "f", "x");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "Cannot write " + (dir_ / "nope" / "f").string() + ": No such file or directory");
  EXPECT_FALSE(sfs::exists(dir_ / "nope"));
}

TEST_F(FsTest, AtomicWriteViaANamedTemporary) {
  // The leftover is longer than the new text, so it shows that the temporary is emptied first:
  // otherwise the result would be "[1]orn leftover".
  put(dir_ / "f.json.tmp", "a torn leftover");
  ASSERT_TRUE(write_file_atomic_via(dir_ / "f.json", dir_ / "f.json.tmp", "[1]").ok());
  EXPECT_EQ(*read_file(dir_ / "f.json"), "[1]");
  EXPECT_EQ(entries(), 1u);

  // A file cannot be renamed over a folder, so here the data is written in full and only the last
  // step fails, which gives "Cannot replace" instead of "Cannot write".
  put(dir_ / "folder" / "inside", "kept");
  Status s = write_file_atomic_via(dir_ / "folder", dir_ / "folder.tmp", "x");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Cannot replace " + (dir_ / "folder").string() + ": Is a directory");
  EXPECT_FALSE(sfs::exists(dir_ / "folder.tmp"));
  EXPECT_EQ(*read_file(dir_ / "folder" / "inside"), "kept");
}

TEST_F(FsTest, OpenReplacingLinkNeverWritesThroughIt) {
  // O_NOFOLLOW makes opening a link fail with ELOOP, the one error that leads the helper to remove
  // the link and open again.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  put(dir_ / "outside", "kept");
  UniqueFd folder(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  const std::string by_path = (dir_ / "by-path").string();
  struct Case {
    int dir;
    const char* name;
  };
  // Runs both ways of naming the file: a full path with AT_FDCWD, and a bare name relative to an
  // open folder.
  for (const Case& c : {Case{AT_FDCWD, by_path.c_str()}, Case{folder.get(), "in-folder"}}) {
    sfs::path leaf = c.dir == AT_FDCWD ? sfs::path(c.name) : dir_ / c.name;
    sfs::create_symlink(dir_ / "outside", leaf);
    Result<UniqueFd> fd = open_replacing_link(c.dir, c.name, kFlags, 0666);
    ASSERT_TRUE(fd.ok()) << fd.error();
    ASSERT_TRUE(write_all(fd->get(), "new", 3).ok());
    EXPECT_FALSE(sfs::is_symlink(leaf)) << c.name;
    EXPECT_EQ(*read_file(leaf), "new") << c.name;
  }
  EXPECT_EQ(*read_file(dir_ / "outside"), "kept");
  // A missing parent folder gives ENOENT, not ELOOP, so nothing is unlinked and the first error is
  // returned.
  EXPECT_EQ(open_replacing_link(AT_FDCWD, (dir_ / "nope" / "f").c_str(), kFlags, 0666).error(),
            "No such file or directory");
}

TEST_F(FsTest, ReadFileFailures) {
  EXPECT_EQ(read_file(dir_ / "missing").error(), "No such file or directory");
  // A folder can be opened for reading; it is the type check after the open that gives this
  // message.
  EXPECT_EQ(read_file(dir_).error(), "Is a directory");
  EXPECT_TRUE(create_folders(dir_ / "a" / "b").ok());
  put(dir_ / "file", "x");
  EXPECT_EQ(create_folders(dir_ / "file" / "sub").error(),
            "Cannot create " + (dir_ / "file" / "sub").string() + ": Not a directory");
}

TEST_F(FsTest, FolderDeleteRefusals) {
  sfs::path home = dir_ / "home" / "user";
  sfs::path data = dir_ / "data" / "app";
  sfs::create_directories(home);
  sfs::create_directories(data);
  sfs::create_directory_symlink(home, dir_ / "home-link");
  sfs::create_directories(home / "sub");
  sfs::create_directories(dir_ / "elsewhere");
  sfs::create_directory_symlink(home / "sub", dir_ / "elsewhere" / "to-home-sub");
  put(dir_ / "plain-file", "keep");
  // home_folder reads HOME first, so this makes the test folder's home the guarded one. The
  // setting stays in the process after the test.
  setenv("HOME", home.c_str(), 1);

  // Covers empty, root and relative paths, then the home folder and the protected folder in
  // several spellings, and their ancestors. For instance, dir_ is refused because it holds both.
  const sfs::path refused[] = {
      "",
      "/",
      "//",
      "relative/dir",
      "./x",
      home,
      home.string() + "/",
      home / ".." / "user",
      home.parent_path(),
      dir_,
      data,
      data.parent_path(),
      dir_ / "home-link" / "..",
      // Lexically this is dir_/elsewhere; through the link it is the home folder.
      dir_ / "elsewhere" / "to-home-sub" / "..",
  };
  for (const sfs::path& p : refused) {
    Status s = delete_folder_tree(p, {data});
    EXPECT_FALSE(s.ok()) << "deleted " << p;
  }
  // The empty path is refused before any protected folder is considered, so an empty list changes
  // nothing.
  EXPECT_EQ(delete_folder_tree("", {}).error(), "refusing to delete an empty path");
  // A regular file given as a folder stays.
  EXPECT_EQ(delete_folder_tree(dir_ / "plain-file", {data}).error(), "Not a directory");
  EXPECT_TRUE(sfs::exists(dir_ / "plain-file"));
  EXPECT_TRUE(sfs::exists(home / "sub"));
  EXPECT_TRUE(sfs::exists(data));
  EXPECT_TRUE(sfs::exists(dir_ / "elsewhere"));
}

TEST_F(FsTest, FolderDeleteRemovesLinksWithoutFollowing) {
  put(dir_ / "outside" / "precious", "keep");
  put(dir_ / "game" / "a" / "b" / "file", "x");
  put(dir_ / "game" / ".hidden", "x");
  sfs::create_directory_symlink(dir_ / "outside", dir_ / "game" / "a" / "to-outside");
  sfs::create_symlink(dir_ / "outside" / "precious", dir_ / "game" / "file-link");
  // A dangling link has no target to open, yet it must still be removed as an entry, or removing
  // its folder would fail as not empty.
  sfs::create_symlink(dir_ / "missing", dir_ / "game" / "dangling");
  sfs::create_directory_symlink(dir_ / "outside", dir_ / "link-at-top");

  ASSERT_TRUE(delete_folder_tree(dir_ / "game", {}).ok());
  // symlink_status looks at the entry itself; plain exists(path) would also be false for a link
  // that remained but pointed nowhere.
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(dir_ / "game")));
  // A link standing at the target itself goes; what it points to stays.
  ASSERT_TRUE(delete_folder_tree(dir_ / "link-at-top", {}).ok());
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(dir_ / "link-at-top")));
  EXPECT_EQ(*read_file(dir_ / "outside" / "precious"), "keep");
  // Only the parent folder is resolved, so a missing last component passes the checks and fails at
  // the later lstat with the system's message.
  EXPECT_EQ(delete_folder_tree(dir_ / "gone", {}).error(), "No such file or directory");
}

}  // namespace
}  // namespace bm
