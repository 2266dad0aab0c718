/*
 * Runs hashing and verification over real files in a TestFolder and checks the results against
 * digests that sha256_hex takes from the same content in memory. The hashing tests use enough
 * files for several workers to be busy at once, so that list order has to come from the code and
 * not from luck. The verification tests mix good, damaged, absent and escaping paths in one list
 * and compare the totals.
 */
#include "library/hashing.h"

#include <gtest/gtest.h>

#include "library/test_folder.h"
#include "platform/sha256.h"

namespace bm::library {
namespace {

namespace sfs = std::filesystem;

// The second field stays 0 whatever the file's length, since neither hashing nor checking compares
// it.
FileEntry entry(const std::string& path, const std::string& sha = "") {
  return FileEntry{path, 0, sha, std::nullopt};
}

TEST(HashFiles, FillsDigestsAndReportsProgressInListOrder) {
  TestFolder t;
  std::vector<FileEntry> files;
  for (int i = 0; i < 200; ++i) {
    std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
    // Lengths run from 0 to 199 * 997 = 198403 bytes, so the list covers an empty file and gives
    // the workers uneven jobs.
    t.put(name, std::string(static_cast<size_t>(i) * 997, static_cast<char>('a' + i % 26)));
    files.push_back(entry(name));
  }
  files[3].deltas = std::vector<DeltaEntry>{{"x", "y", 1}};
  std::vector<size_t> calls;
  auto hashed = hash_files(t.root(), files, [&](size_t done) { calls.push_back(done); });
  ASSERT_TRUE(hashed.ok()) << hashed.error();
  ASSERT_EQ(hashed->size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ((*hashed)[i].path, files[i].path);
    EXPECT_EQ((*hashed)[i].sha256, sha256_hex(t.read(files[i].path)));
    EXPECT_EQ(calls[i], i + 1);
  }
  EXPECT_EQ((*hashed)[3].deltas, files[3].deltas);
  // With n = 0 the serial branch runs no iteration, and the null callback is never reached.
  EXPECT_TRUE(hash_files(t.root(), {}, nullptr)->empty());
}

TEST(HashFiles, FirstFailureInListOrderWins) {
  TestFolder t;
  std::vector<FileEntry> files;
  for (int i = 0; i < 64; ++i) {
    t.put("f" + std::to_string(i), "x");
    files.push_back(entry("f" + std::to_string(i)));
  }
  sfs::create_directories(t / "folder");
  files[40] = entry("missing");  // fails with "No such file or directory"
  files[20] = entry("folder");   // fails earlier in the list with "Is a directory"
  size_t last = 0;
  auto hashed = hash_files(t.root(), files, [&](size_t done) { last = done; });
  ASSERT_FALSE(hashed.ok());
  EXPECT_EQ(hashed.error(), "Is a directory");
  EXPECT_EQ(last, 20u);  // called for the 20 entries before the failure only
}

TEST(VerifyFiles, CountsMissingAndMismatched) {
  TestFolder t;
  t.put("good", "content");
  t.put("bad", "changed");
  sfs::create_directories(t / "dir");
  // stat follows the link to a target that does not exist, so this entry counts as missing.
  sfs::create_symlink(t / "nowhere", t / "dangling");
  const std::string good = sha256_hex("content");
  std::string upper = good;
  // Digests are compared as exact strings, so the same hash in capitals is a mismatch.
  for (char& c : upper) c = static_cast<char>(toupper(c));

  EXPECT_EQ(verify_files(t.root(), {}), (VerifyResult{0, 0}));
  EXPECT_EQ(verify_files(t.root(), {entry("a", good), entry("b", good), entry("c", good)}),
            (VerifyResult{3, 0}));
  // Missing are "dangling" and "gone"; mismatched are "bad", "dir" (present but not hashable), the
  // empty digest and the capitals.
  EXPECT_EQ(verify_files(t.root(), {entry("good", good), entry("bad", good), entry("dir", good),
                                    entry("dangling", good), entry("good", ""),
                                    entry("good", upper), entry("gone", good)}),
            (VerifyResult{2, 4}));
  const Verification found = check_files(
      t.root(), {entry("bad", good), entry("good", good), entry("gone", good), entry("dir", good)});
  EXPECT_EQ(found.counts, (VerifyResult{1, 2}));
  EXPECT_EQ(found.damaged, (std::vector<std::string>{"bad", "gone", "dir"}));
  EXPECT_EQ(verify_result_to_json(VerifyResult{2, 4}).dump(), R"({"missing":2,"mismatched":4})");
}

TEST(VerifyFiles, PathsThatLeaveTheRootCountAsMissing) {
  TestFolder t, outside;
  outside.put("x", "content");
  const std::string good = sha256_hex("content");
  const std::string climbing = "../" + outside.root().filename().string() + "/x";
  ASSERT_EQ(sha256_file(t.root() / climbing).value(), good) << "the file is reachable that way";
  // Both digests are right, so the result would be {0, 0} if safe_join let either path through.
  EXPECT_EQ(verify_files(t.root(), {entry(climbing, good), entry((outside / "x").string(), good)}),
            (VerifyResult{2, 0}));
}

}  // namespace
}  // namespace bm::library
