/*
 * Drives the install index through its public functions on a real installed.json, and compares
 * both the records read back and the exact text left on disk. The first tests cover parsing, key
 * matching and what each edit writes; the next ones separate a damaged index, which is moved
 * aside, from one that cannot be read, which fails the edit. The later tests add threads, forked
 * processes and a lowered file size limit to show that no edit is lost and that a failed one
 * changes nothing. Process-wide settings changed on the way are put back by scope guards or by
 * hand.
 */
#include "library/install_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "library/folder_files.h"
#include "library/test_folder.h"
#include "platform/file_size_limit_for_test.h"
#include "platform/unprivileged_for_test.h"

namespace bm::library {
namespace {

// index() only forms the path, so a test starts without an index file until it calls put_index or
// makes an edit that writes.
class IndexTest : public ::testing::Test {
 protected:
  std::filesystem::path index() const { return dir_ / "data/installed.json"; }
  void put_index(const std::string& text) const { dir_.put("data/installed.json", text); }
  std::string index_text() const { return dir_.read("data/installed.json"); }

  TestFolder dir_;
};

TEST_F(IndexTest, MissingEmptyOrUnreadableIndexReadsAsEmpty) {
  EXPECT_TRUE(read_index(index()).empty());
  // One bad record empties the whole list: the fourth text holds a valid "a", yet nothing is
  // returned because "b" has no version. A null platform is refused too, although leaving the key
  // out is allowed.
  const char* bad[] = {
      "",
      "{}",
      "[1]",
      R"([{"slug":"a","installPath":"/p","version":"1"},{"slug":"b","installPath":"/q"}])",
      R"([{"slug":"a","installPath":"/p","version":"1","platform":null}])",
      R"([{"slug":"a","slug":"b","installPath":"/p","version":"1"}])",
      R"([{"slug":"a","installPath":"/p","version":"1"}] x)",
  };
  for (const char* text : bad) {
    put_index(text);
    EXPECT_TRUE(read_index(index()).empty()) << text;
  }
  std::filesystem::remove(index());
  std::filesystem::create_directories(index());  // a folder in the file's place
  EXPECT_TRUE(read_index(index()).empty());
}

TEST_F(IndexTest, ReadsDefaultsAndWritesCompactInTableOrder) {
  // Three accepted shapes: an object with keys in any order and an unknown one, an object whose
  // launchExe is null, and an array that gives the fields by position.
  put_index(R"( [ {"version":"1","installPath":"/g/a","slug":"a","extra":[1]},
                  {"slug":"b","installPath":"/g/b","version":"2","platform":"mac","launchExe":null},
                  ["c","/g/c","3","pc","C.exe"] ] )");
  std::vector<InstallRecord> records = read_index(index());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (InstallRecord{"a", "/g/a", "1", "pc", std::nullopt}));
  EXPECT_EQ(records[1], (InstallRecord{"b", "/g/b", "2", "mac", std::nullopt}));
  EXPECT_EQ(records[2].launch_exe, "C.exe");

  // No record matches, but removal rewrites the file anyway, which shows the written form: default
  // platform spelled out, unknown key dropped, null launchExe left out.
  ASSERT_TRUE(remove_index_p(index(), "none", "pc").ok());
  EXPECT_EQ(
      index_text(),
      R"([{"slug":"a","installPath":"/g/a","version":"1","platform":"pc"},)"
      R"({"slug":"b","installPath":"/g/b","version":"2","platform":"mac"},)"
      R"({"slug":"c","installPath":"/g/c","version":"3","platform":"pc","launchExe":"C.exe"}])");
}

TEST_F(IndexTest, UpsertAndRemovalTakeEveryRecordOfTheKey) {
  put_index(R"([{"slug":"a","installPath":"/1","version":"1","launchExe":"A.exe"},)"
            R"({"slug":"b","installPath":"/b","version":"1"},)"
            R"({"slug":"a","installPath":"/2","version":"2"},)"
            R"({"slug":"A","installPath":"/3","version":"3"},)"
            R"({"slug":"a","installPath":"/4","version":"4","platform":"mac"}])");
  // Records without a platform count as "pc", so /1 and /2 both go and one is appended: 5 - 2 + 1
  // = 4. Slug "A" and the "mac" record have other keys and stay. The A.exe chosen for /1 is not
  // carried over.
  ASSERT_TRUE(upsert_index_p(index(), "a", "/new", "9", "pc").ok());
  std::vector<InstallRecord> r = read_index(index());
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].slug, "b");
  EXPECT_EQ(r[1].slug, "A");
  EXPECT_EQ(r[2].platform, "mac");
  EXPECT_EQ(r[3], (InstallRecord{"a", "/new", "9", "pc", std::nullopt}));

  ASSERT_TRUE(remove_index_p(index(), "a", "mac").ok());
  ASSERT_TRUE(remove_index_p(index(), "a", "pc").ok());
  r = read_index(index());
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].slug, "b");
  EXPECT_EQ(r[1].slug, "A");
}

TEST_F(IndexTest, EditsChangeOnlyTheFirstMatch) {
  // The duplicate key is written by hand, because an upsert drops every record of its key before
  // it appends one.
  put_index(R"([{"slug":"a","installPath":"/1","version":"1"},)"
            R"({"slug":"a","installPath":"/2","version":"2"}])");
  ASSERT_TRUE(retag_version_p(index(), "a", "pc", "7").ok());
  ASSERT_TRUE(set_launch_exe_p(index(), "a", "pc", "G.exe").ok());
  std::vector<InstallRecord> r = read_index(index());
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (InstallRecord{"a", "/1", "7", "pc", "G.exe"}));
  EXPECT_EQ(r[1], (InstallRecord{"a", "/2", "2", "pc", std::nullopt}));
  ASSERT_TRUE(set_launch_exe_p(index(), "a", "pc", std::nullopt).ok());
  EXPECT_FALSE(read_index(index())[0].launch_exe.has_value());
  EXPECT_EQ(find_record(index(), "a", "pc")->install_path, "/1");
  EXPECT_FALSE(find_record(index(), "a", "mac").has_value());
}

TEST_F(IndexTest, EditsWithoutARecordWriteNothingButRemovalDoes) {
  // A missing index loads as an empty list, and these edits return success before they write. The
  // lock still creates the folder it has to open, so only the file is expected to be absent.
  ASSERT_TRUE(retag_version_p(index(), "a", "pc", "2").ok());
  ASSERT_TRUE(set_launch_exe_p(index(), "a", "pc", "A.exe").ok());
  EXPECT_FALSE(std::filesystem::exists(index()));
  ASSERT_TRUE(remove_index_p(index(), "a", "pc").ok());  // creates the parent folder too
  EXPECT_EQ(index_text(), "[]");
}

// The index files kept aside in the index's folder, by their text.
std::multiset<std::string> kept_aside(const std::filesystem::path& folder) {
  // A multiset, because the order of a directory listing is unspecified and the same text could be
  // kept more than once.
  std::multiset<std::string> texts;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().filename().string().rfind("installed.json.damaged-", 0) != 0) continue;
    std::ifstream in(e.path(), std::ios::binary);
    texts.insert(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return texts;
}

// An index that cannot be read reads as empty, and the edit that replaces it
// keeps it beside itself first; nothing is kept when there was nothing to keep.
TEST_F(IndexTest, UnreadableIndexIsKeptAsideBeforeAnEditReplacesIt) {
  const std::string b = R"([{"slug":"b","installPath":"/b","version":"1","platform":"pc"}])";
  const std::string damaged[] = {
      R"([{"slug":"a","installPath":"/a"}])",                // a record without its version
      R"([{"slug":"a","installPath":"/a","version":"1"},)",  // cut short
      "{}",
  };
  std::multiset<std::string> want;
  // Each pass overwrites the valid index left by the pass before it, so just the damaged texts
  // collect aside. Passes within the same second share a time stamp, and the files then differ by
  // the suffix "-2", "-3".
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    put_index(text);
    EXPECT_TRUE(read_index(index()).empty());
    ASSERT_TRUE(upsert_index_p(index(), "b", "/b", "1", "pc").ok());
    EXPECT_EQ(index_text(), b);
    want.insert(text);
    EXPECT_EQ(kept_aside(dir_ / "data"), want);  // names never collide within a second
  }
  put_index("not json");
  ASSERT_TRUE(remove_index_p(index(), "b", "pc").ok());
  EXPECT_EQ(index_text(), "[]");
  want.insert("not json");
  EXPECT_EQ(kept_aside(dir_ / "data"), want);

  // Edits that find no record write nothing, so nothing is moved.
  put_index("[7]");
  // These two edits load with replacing = false, so the damaged text counts as an empty list and
  // is not renamed before the lookup fails.
  ASSERT_TRUE(retag_version_p(index(), "b", "pc", "2").ok());
  ASSERT_TRUE(set_launch_exe_p(index(), "b", "pc", "B.exe").ok());
  EXPECT_EQ(index_text(), "[7]");
  // A missing or empty file, or an index written with a byte-order mark, is no loss.
  for (const std::string text : {"", "\xEF\xBB\xBF[]"}) {
    put_index(text);
    ASSERT_TRUE(upsert_index_p(index(), "b", "/b", "1", "pc").ok());
  }
  std::filesystem::remove(index());
  ASSERT_TRUE(upsert_index_p(index(), "b", "/b", "1", "pc").ok());
  EXPECT_EQ(kept_aside(dir_ / "data"), want);
  EXPECT_EQ(index_text(), b);
  // A folder in the index's place is left where it is; the edit fails on it.
  std::filesystem::remove(index());
  // The child folder proves afterwards that this very folder is still there, not an empty one made
  // anew.
  std::filesystem::create_directories(index() / "inside");
  Status s = upsert_index_p(index(), "b", "/b", "1", "pc");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(index() / "inside"));
  EXPECT_EQ(kept_aside(dir_ / "data"), want);
}

// The errors of the four edits of the record "a", joined by " | ".
std::string edit_errors(const std::filesystem::path& index, bool one_descriptor_left) {
  // If a failed read were taken for an empty index, the first two edits would overwrite the file
  // and the last two would answer "ok" for want of a record, so each kind of edit is tried.
  const std::function<Status()> edits[] = {
      [&] { return upsert_index_p(index, "b", "/b", "1", "pc"); },
      [&] { return remove_index_p(index, "a", "pc"); },
      [&] { return retag_version_p(index, "a", "pc", "2"); },
      [&] { return set_launch_exe_p(index, "a", "pc", "A.exe"); },
  };
  std::string out;
  for (const auto& edit : edits) {
    rlimit old{};
    if (one_descriptor_left) {
      // Room for the edit's lock on the folder, and for no file more.
      const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ::close(next);
      ::getrlimit(RLIMIT_NOFILE, &old);
      // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft
      // one back without privileges.
      rlimit limit = old;
      // The limit is one above the highest number allowed, and open takes the lowest free number.
      // If next is 5, the limit is 6: the folder gets 5, and opening the index as well fails.
      limit.rlim_cur = static_cast<rlim_t>(next) + 1;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    Status s = edit();
    // Put back before the next round, whose getrlimit would otherwise save the lowered limit as
    // the old one.
    if (one_descriptor_left) ::setrlimit(RLIMIT_NOFILE, &old);
    if (!out.empty()) out += " | ";
    out += s.ok() ? "ok" : s.error();
  }
  return out;
}

// Only an index that was read and cannot be parsed is damaged. Any other
// failure to read it fails every edit with the system's message, and the file
// stays as it was: nothing is written and nothing is moved aside.
TEST_F(IndexTest, IndexThatCannotBeReadFailsTheEditAndStays) {
  const std::string good = R"([{"slug":"a","installPath":"/a","version":"1","platform":"pc"}])";
  // prepare runs in the test itself before the edits, while one_descriptor_left is applied around
  // each edit inside edit_errors.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool one_descriptor_left;
    const char* error;
  };
  const Case cases[] = {
      {"no read permission", [&] { std::filesystem::permissions(index(), {}); }, false,
       "Permission denied"},
      {"too many open files", [] {}, true, "Too many open files"},
      {"a pipe in its place",
       [&] {
         // A blocking open of a pipe for reading waits for a writer, so this case also shows that
         // the edit returns an error and does not hang.
         std::filesystem::remove(index());
         ASSERT_EQ(::mkfifo(index().c_str(), 0600), 0);
       },
       false, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from an empty folder lets the count at the end of the pass stand for this case
    // alone.
    std::filesystem::remove_all(dir_ / "data");
    put_index(good);
    c.prepare();
    const std::string want =
        std::string(c.error) + " | " + c.error + " | " + c.error + " | " + c.error;
    // Permission bits do not hold back root, so without run_unprivileged the first case could read
    // the index when the tests run as root.
    EXPECT_EQ(
        run_unprivileged(dir_.root(), [&] { return edit_errors(index(), c.one_descriptor_left); }),
        want);
    if (std::filesystem::is_regular_file(index())) {
      // Read back as a plain owner can: with the read permission given back.
      std::filesystem::permissions(index(), std::filesystem::perms::owner_read,
                                   std::filesystem::perm_options::add);
      EXPECT_EQ(index_text(), good);
    } else {
      EXPECT_TRUE(std::filesystem::is_fifo(index()));
    }
    // One entry means that neither a kept-aside copy nor a temporary file was left beside the
    // index.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "data"), {}), 1);
  }
}

TEST_F(IndexTest, RecordsSavedWithAByteOrderMarkRead) {
  put_index(
      "\xEF\xBB\xBF"
      R"([{"slug":"a","installPath":"/a","version":"1"}])");
  ASSERT_EQ(read_index(index()).size(), 1u);
  // The upsert must add to the marked index. Had the mark counted as damage, "b" alone would
  // remain and the old file would be set aside.
  ASSERT_TRUE(upsert_index_p(index(), "b", "/b", "1", "pc").ok());
  EXPECT_EQ(read_index(index()).size(), 2u);
  EXPECT_TRUE(kept_aside(dir_ / "data").empty());
}

TEST_F(IndexTest, RetagAlsoRewritesTheMarkerVersionWhenThereIsOne) {
  std::filesystem::create_directories(dir_ / "game");
  std::filesystem::create_directories(dir_ / "bare");
  // The entry carries a delta so that the comparison after the retag shows the marker's file list
  // surviving whole, with the version alone changed.
  std::vector<FileEntry> files{{"x", 1, "h", std::vector<DeltaEntry>{{"f", "u", 2}}}};
  ASSERT_TRUE(write_marker_p(dir_ / "game", "a", "1", "pc", files).ok());
  ASSERT_TRUE(upsert_index_p(index(), "a", (dir_ / "game").string(), "1", "pc").ok());
  ASSERT_TRUE(upsert_index_p(index(), "b", (dir_ / "bare").string(), "1", "pc").ok());

  ASSERT_TRUE(retag_version_p(index(), "a", "pc", "2.0").ok());
  EXPECT_EQ(*read_marker(dir_ / "game"), (GameMarker{"a", "2.0", "pc", files}));
  ASSERT_TRUE(retag_version_p(index(), "b", "pc", "3.0").ok());  // no marker: fine
  EXPECT_EQ(find_record(index(), "b", "pc")->version, "3.0");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "bare" / kMarkerFile));
}

TEST_F(IndexTest, ConcurrentUpsertsAllSurvive) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Slugs such as "g3-7" are unique across threads, so no upsert drops another's record, and
        // a total below 8 * 20 = 160 means a lost edit.
        std::string slug = "g" + std::to_string(t) + "-" + std::to_string(i);
        ASSERT_TRUE(upsert_index_p(index(), slug, "/" + slug, "1", "pc").ok());
        EXPECT_FALSE(read_index(index()).empty());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(read_index(index()).size(), 160u);
}

// Edits from two processes on one index: none is lost.
TEST_F(IndexTest, EditsOfAnotherProcessAreNeverLost) {
  constexpr int kEach = 40;
  // Reports by return value, since a failed expectation in the child would not reach the parent's
  // test result; the exit status does.
  auto edits = [&](const std::string& prefix) {
    for (int i = 0; i < kEach; ++i) {
      std::string slug = prefix + std::to_string(i);
      if (!upsert_index_p(index(), slug, "/" + slug, "1", "pc").ok()) return false;
      if (!set_launch_exe_p(index(), slug, "pc", "run.sh").ok()) return false;
    }
    return true;
  };
  // Each edit opens the folder anew after the fork. A descriptor inherited through fork would
  // share one flock, and the two processes would not exclude each other.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit skips destructors and exit handlers, so the child does not tear down the folder that the
  // parent is still using.
  if (child == 0) _exit(edits("child-") ? 0 : 1);
  // An expectation rather than an assertion, so that the child is still waited for when the
  // parent's edits fail.
  EXPECT_TRUE(edits("parent-"));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<InstallRecord> records = read_index(index());
  EXPECT_EQ(records.size(), 2u * kEach);
  // The executable is set by a second edit, so losing that one shows here even when the count is
  // right.
  for (const InstallRecord& r : records) EXPECT_EQ(r.launch_exe, "run.sh") << r.slug;
}

// Another launcher process holding the index's flock: a child that takes it,
// says so through a pipe and sleeps until it is killed (or for 30 s).
class PeerHoldingTheLock {
 public:
  explicit PeerHoldingTheLock(const std::filesystem::path& folder) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Opened in the child, so the flock belongs to the child alone and ends when it is killed.
      int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);
      (void)!::write(ready[1], "!", 1);
      ::sleep(30);
      _exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    // read blocks until the child has the lock or is gone. The parent's own write end is closed by
    // now, so a child that exits early gives end of file, which leaves held_ false.
    held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~PeerHoldingTheLock() { stop(); }
  bool held() const { return held_; }
  void stop() {
    // The guard matters: kill with -1 would signal every process it may reach, and with 0 the
    // whole process group. It also makes a second call, such as the destructor's, do nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Reached after waitpid, so the child is gone and its flock released by the time stop()
    // returns.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// Whether this process has `folder` itself open (as an edit does to lock it).
bool has_open(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    // The links under /proc/self/fd hold resolved paths, so folder must be canonical to match. A
    // descriptor closed in the meantime yields an error code and an empty path, not an exception.
    if (std::filesystem::read_symlink(e.path(), ec) == folder) return true;
  }
  return false;
}

// Changes the process-wide wait for one scope and restores it even when a failed assertion leaves
// the test early.
class LockWaitForTest {
 public:
  explicit LockWaitForTest(std::chrono::milliseconds wait) : before_(index_lock_wait()) {
    set_index_lock_wait(wait);
  }
  ~LockWaitForTest() { set_index_lock_wait(before_); }

 private:
  std::chrono::milliseconds before_;
};

// While an edit of this process waits for a peer's flock, reads answer; the
// edit goes through once the peer lets go, and one that waits past its bound
// fails and changes nothing.
TEST_F(IndexTest, ReadsNeverWaitForAnotherProcess) {
  ASSERT_TRUE(upsert_index_p(index(), "a", "/a", "1", "pc").ok());
  const std::filesystem::path folder = std::filesystem::canonical(dir_ / "data");
  {
    LockWaitForTest wait(std::chrono::minutes(10));  // the edit outlasts the peer
    PeerHoldingTheLock peer(folder);
    ASSERT_TRUE(peer.held());
    std::atomic<bool> edited = false;
    // A plain variable is enough: the edit thread writes it, and this thread reads it after
    // join().
    Status status = Ok();
    std::thread edit([&] {
      status = upsert_index_p(index(), "b", "/b", "1", "pc");
      edited = true;
    });
    while (!has_open(folder) && !edited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The edit has the folder open and is polling for the flock. It holds the edit mutex but not
    // yet the mutex that reads take, so this call can return with the one old record.
    EXPECT_EQ(read_index(index()).size(), 1u);
    EXPECT_EQ(find_record(index(), "a", "pc")->install_path, "/a");
    EXPECT_FALSE(edited) << "the edit waits for the peer";
    // The peer has to go before the join, or the join would last until its sleep ends. The edit
    // then takes the lock at its next poll, at most about 50 ms later.
    peer.stop();
    edit.join();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(read_index(index()).size(), 2u);
  }
  const std::string before = index_text();
  LockWaitForTest wait(std::chrono::milliseconds(200));
  PeerHoldingTheLock peer(folder);
  ASSERT_TRUE(peer.held());
  // The list is built in full before the loop starts, so the three edits run one after another,
  // each using up its own 200 ms.
  for (const Status& s :
       {upsert_index_p(index(), "c", "/c", "1", "pc"), remove_index_p(index(), "a", "pc"),
        set_launch_exe_p(index(), "a", "pc", "A.exe")}) {
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "the install index is in use by another launcher process");
  }
  EXPECT_EQ(index_text(), before);
}

TEST_F(IndexTest, FailedWriteLeavesTheOldIndexWhole) {
  ASSERT_TRUE(upsert_index_p(index(), "a", "/a", "1", "pc").ok());
  const std::string before = index_text();
  Status s = [&] {
    // The limit lives inside the lambda, so it is lifted before the assertions and the reads that
    // follow.
    FileSizeLimitForTest limit(100);  // below the new index's size
    // The 200-character path alone takes the new text past 100 bytes, so the write fails after the
    // lock and the read have succeeded.
    return upsert_index_p(index(), "b", std::string(200, 'p'), "1", "pc");
  }();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Cannot write " + index().string() + ": File too large");
  EXPECT_EQ(index_text(), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "data"), {}), 1);
}

TEST_F(IndexTest, WriteFailureCarriesTheSystemText) {
  dir_.put("blocker", "x");
  // A regular file stands where the folder should be, so the edit already fails while its lock
  // creates the folder, before any flock or read.
  Status s = upsert_index_p(dir_ / "blocker" / "installed.json", "a", "/a", "1", "pc");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Cannot create " + (dir_ / "blocker").string() + ": Not a directory");
}

}  // namespace
}  // namespace bm::library
