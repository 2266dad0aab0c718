/*
 * Checks the digests in two steps: fixed inputs against known values, then files and piecewise
 * updates against sha256_hex, which those values have vouched for. The failure cases compare the
 * exact error text, and each test that touches the disk works in its own temporary folder and
 * removes it at the end.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/unprivileged_for_test.h"

namespace bm {
namespace {

namespace sfs = std::filesystem;

sfs::path make_temp_dir() {
  // mkdtemp overwrites the six X's in place, so the template has to be a writable string.
  std::string tmpl = (sfs::temp_directory_path() / "sha256_test.XXXXXX").string();
  return mkdtemp(tmpl.data());
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Pieces give the same digest as the whole, and the object starts afresh.
  Sha256 h;
  h.update("a");
  h.update("bc");
  EXPECT_EQ(h.final_hex(), sha256_hex("abc"));
  EXPECT_EQ(h.final_hex(), sha256_hex(""));
}

TEST(Sha256, FileLargerThanOneReadBlock) {
  sfs::path dir = make_temp_dir();
  // Three full blocks of the size sha256_file asks for, plus a rest of 12345 bytes.
  std::string data(3 * (1 << 20) + 12345, '\0');
  // i * 7 alone would repeat every 256 bytes; the second term shifts the pattern by one for each
  // 4096-byte stretch.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  std::ofstream(dir / "f", std::ios::binary) << data;
  auto got = sha256_file(dir / "f");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, sha256_hex(data));
  sfs::remove_all(dir);
}

TEST(Sha256, FileFailuresCarryTheSystemText) {
  sfs::path dir = make_temp_dir();
  auto missing = sha256_file(dir / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto folder = sha256_file(dir);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory");
  // A FIFO without a writer would block a plain open or read for ever.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto fifo = sha256_file(dir / "fifo");
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error(), "not a regular file");
  std::ofstream(dir / "locked") << "x";
  chmod((dir / "locked").c_str(), 0);
  EXPECT_EQ(run_unprivileged(dir,
                             [&] {
                               auto locked = sha256_file(dir / "locked");
                               // An unexpected success answers with the digest, so the failed
                               // comparison shows that the file was read.
                               return locked.ok() ? "read: " + *locked : locked.error();
                             }),
            "Permission denied");
  sfs::remove_all(dir);
}

}  // namespace
}  // namespace bm
