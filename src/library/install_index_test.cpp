#include "library/install_index.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "library/folder_files.h"
#include "library/test_folder.h"
#include "platform/file_size_limit_for_test.h"

namespace bm::library {
namespace {

class IndexTest : public ::testing::Test {
 protected:
  std::filesystem::path index() const { return dir_ / "data/installed.json"; }
  void put_index(const std::string& text) const { dir_.put("data/installed.json", text); }
  std::string index_text() const { return dir_.read("data/installed.json"); }

  TestFolder dir_;
};

TEST_F(IndexTest, MissingEmptyOrUnreadableIndexReadsAsEmpty) {
  EXPECT_TRUE(read_index(index()).empty());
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
  put_index(R"( [ {"version":"1","installPath":"/g/a","slug":"a","extra":[1]},
                  {"slug":"b","installPath":"/g/b","version":"2","platform":"mac","launchExe":null},
                  ["c","/g/c","3","pc","C.exe"] ] )");
  std::vector<InstallRecord> records = read_index(index());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (InstallRecord{"a", "/g/a", "1", "pc", std::nullopt}));
  EXPECT_EQ(records[1], (InstallRecord{"b", "/g/b", "2", "mac", std::nullopt}));
  EXPECT_EQ(records[2].launch_exe, "C.exe");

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
  ASSERT_TRUE(retag_version_p(index(), "a", "pc", "2").ok());
  ASSERT_TRUE(set_launch_exe_p(index(), "a", "pc", "A.exe").ok());
  EXPECT_FALSE(std::filesystem::exists(index()));
  ASSERT_TRUE(remove_index_p(index(), "a", "pc").ok());  // creates the parent folder too
  EXPECT_EQ(index_text(), "[]");
  put_index(R"([{"slug":"a"}])");  // unreadable: the next upsert starts afresh
  ASSERT_TRUE(upsert_index_p(index(), "b", "/b", "1", "pc").ok());
  EXPECT_EQ(index_text(), R"([{"slug":"b","installPath":"/b","version":"1","platform":"pc"}])");
}

TEST_F(IndexTest, RetagAlsoRewritesTheMarkerVersionWhenThereIsOne) {
  std::filesystem::create_directories(dir_ / "game");
  std::filesystem::create_directories(dir_ / "bare");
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
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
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
  auto edits = [&](const std::string& prefix) {
    for (int i = 0; i < kEach; ++i) {
      std::string slug = prefix + std::to_string(i);
      if (!upsert_index_p(index(), slug, "/" + slug, "1", "pc").ok()) return false;
      if (!set_launch_exe_p(index(), slug, "pc", "run.sh").ok()) return false;
    }
    return true;
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(edits("child-") ? 0 : 1);
  EXPECT_TRUE(edits("parent-"));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<InstallRecord> records = read_index(index());
  EXPECT_EQ(records.size(), 2u * kEach);
  for (const InstallRecord& r : records) EXPECT_EQ(r.launch_exe, "run.sh") << r.slug;
}

TEST_F(IndexTest, FailedWriteLeavesTheOldIndexWhole) {
  ASSERT_TRUE(upsert_index_p(index(), "a", "/a", "1", "pc").ok());
  const std::string before = index_text();
  Status s = [&] {
    FileSizeLimitForTest limit(100);  // below the new index's size
    return upsert_index_p(index(), "b", std::string(200, 'p'), "1", "pc");
  }();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "File too large");
  EXPECT_EQ(index_text(), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "data"), {}), 1);
}

TEST_F(IndexTest, WriteFailureCarriesTheSystemText) {
  dir_.put("blocker", "x");
  Status s = upsert_index_p(dir_ / "blocker" / "installed.json", "a", "/a", "1", "pc");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Not a directory");
}

}  // namespace
}  // namespace bm::library
