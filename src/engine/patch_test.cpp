/*
 * Tests zstd patch decoding alone, then the full delta update from signing to the final rename.
 * The first tests give apply_zstd_patch a reference file and a frame, and compare the output bytes
 * or the exact error text. The fixture tests script a local server's sign and download answers,
 * run apply_delta, and then look at the installed file, the ".delta.part" file beside it and the
 * requests received. Rows that disturb the folder or the entry are preceded by reset, because
 * SetUp runs once per test and not once per row.
 */
#include "engine/patch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/sync_testing.h"
#include "platform/sha256.h"

namespace bm::engine {
namespace {

using testing::JobFixture;
using testing::random_bytes;
using testing::scattered_edits;
using testing::TestFolder;
using testing::zstd_cli_patch;

struct PatchCase {
  const char* name;
  std::string old_content;
  std::string new_content;
  // Extra options for zstd_cli_patch; rows that leave them out get the tool's plain frame.
  const char* flags = "";
};

TEST(ApplyZstdPatch, AppliesPatchesOfTheCommandLineTool) {
  const std::string base = random_bytes(300'000, 1);
  // At 3 MiB this is three times kPatchOutputBuffer. The row without a content size cannot use the
  // mapped output, so it must pass through decode_buffered in several pieces.
  const std::string big = random_bytes(3 << 20, 2);
  const PatchCase cases[] = {
      {"scattered edits", base, scattered_edits(base, 50, 3)},
      {"grown", base, base + random_bytes(100'000, 4)},
      {"shrunk", base, base.substr(0, 120'000)},
      {"empty reference", "", random_bytes(10'000, 5)},
      {"output beyond one buffer", big, scattered_edits(big, 200, 6)},
      {"frame without content size", big, scattered_edits(big, 20, 7), "--no-content-size"},
  };
  for (const PatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    dir.put("old", c.old_content);
    std::string patch = zstd_cli_patch(c.old_content, c.new_content, c.flags);
    // The true new length is passed as expected_size, so a frame that states its length may have
    // the output reserved and mapped.
    Status s = apply_zstd_patch(dir / "old", patch, dir / "out", c.new_content.size());
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_TRUE(dir.read("out") == c.new_content);
    // The reference is mapped read-only while decoding, and must come out unchanged.
    EXPECT_TRUE(dir.read("old") == c.old_content);
  }
}

TEST(ApplyZstdPatch, IgnoresBytesAfterTheFirstFrame) {
  TestFolder dir;
  const std::string old_content = random_bytes(50'000, 8);
  const std::string new_content = scattered_edits(old_content, 5, 9);
  dir.put("old", old_content);
  // Decoding returns as soon as the frame is complete, so the added text is never parsed as a
  // second frame.
  std::string patch = zstd_cli_patch(old_content, new_content) + "trailing bytes, no frame";
  ASSERT_TRUE(apply_zstd_patch(dir / "old", patch, dir / "out", new_content.size()).ok());
  EXPECT_TRUE(dir.read("out") == new_content);
}

// A frame header declaring a 4 GiB window (window descriptor exponent 22).
std::string frame_with_huge_window() { return std::string("\x28\xb5\x2f\xfd\x00\xb0", 6); }

TEST(ApplyZstdPatch, FailureTexts) {
  const std::string old_content = random_bytes(200'000, 10);
  const std::string new_content = scattered_edits(old_content, 30, 11);
  const std::string good = zstd_cli_patch(old_content, new_content);
  // An empty patch and a cut one end alike: the input is used up, no output comes, and the frame
  // still wants more. The huge window has log 10 + 22 = 32, one above kPatchWindowLogMax, and is
  // refused from the header.
  struct Case {
    const char* name;
    std::string patch;
    std::string error;
  } cases[] = {
      {"empty patch", "", "zstd: patch ended mid-frame (truncated)"},
      {"cut patch", good.substr(0, good.size() / 2), "zstd: patch ended mid-frame (truncated)"},
      {"not zstd data", "this is not a zstd frame", "zstd: Unknown frame descriptor"},
      {"window above 2 GiB", frame_with_huge_window(),
       "zstd: Frame requires too much memory for decoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    dir.put("old", old_content);
    Status s = apply_zstd_patch(dir / "old", c.patch, dir / "out", new_content.size());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
    // The output is created before the first byte is decoded, and apply_zstd_patch leaves its
    // removal to the caller.
    EXPECT_TRUE(std::filesystem::exists(dir / "out")) << "the output stays";
  }
  TestFolder dir;
  Status missing = apply_zstd_patch(dir / "absent", good, dir / "out", new_content.size());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "Cannot open " + (dir / "absent").string() + ": No such file or directory");
  // The reference is opened first, so without one the output is not even created.
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// apply_delta against a local service whose sign and patch answers are scripted.
class ApplyDeltaTest : public JobFixture {
 public:
  static constexpr char kPath[] = "data/a.bin";
  static constexpr char kKey[] = "patches/a-1-2.zst";

  // The contents are made once per test and kept as members, so reset can restore the same
  // starting point for each row.
  void SetUp() override {
    JobFixture::SetUp();
    old_content_ = random_bytes(400'000, 20);
    new_content_ = scattered_edits(old_content_, 40, 21);
    reset();
  }

  void reset() {
    // A row may have renamed data to real and put a link in its place. remove_all deletes a link
    // and not its target, so both names have to be cleared.
    std::filesystem::remove_all(folder_ / "data");
    std::filesystem::remove_all(folder_ / "real");
    folder_.put(kPath, old_content_);
    // Without this, a check that no request was sent would see those of earlier rows.
    server_.clear_requests();
    cancel_ = false;
    entry_ = FileEntry{kPath, new_content_.size(), sha256_hex(new_content_), std::nullopt};
    // The stated patch size of 0 has no effect here: apply_delta takes its download bound from the
    // entry's size.
    delta_ = DeltaEntry{sha256_hex(old_content_), kKey, 0};
  }

  // The sign answer maps the patch key to a download on the same server.
  void sign_patch() {
    // The map must hold kKey exactly as delta_ has it, since fetch_patch looks the address up by
    // that text.
    script_api("/sign", {200, "",
                         R"({"expiresAt":0,"urls":{")" + std::string(kKey) + R"(":")" +
                             server_.origin() + R"(/blobs/a.zst"}})"});
  }
  void serve_patch(std::string bytes, int status = 200) {
    // Both answers are needed, as the download address is only learned from the sign answer.
    sign_patch();
    server_.script("/blobs/a.zst", {status, "", std::move(bytes), "application/octet-stream"});
  }

  Status apply() { return apply_delta(job(manifest_), entry_, delta_); }

  std::filesystem::path part() const { return folder_ / "data/a.bin.delta.part"; }

  Manifest manifest_;
  std::string old_content_;
  std::string new_content_;
  FileEntry entry_;
  DeltaEntry delta_;
};

TEST_F(ApplyDeltaTest, ReplacesTheFileWithTheVerifiedResult) {
  serve_patch(zstd_cli_patch(old_content_, new_content_));
  Status s = apply();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(folder_.read(kPath) == new_content_);
  EXPECT_FALSE(std::filesystem::exists(part()));
  auto signs = requests_to("/sign");
  ASSERT_EQ(signs.size(), 1u);
  EXPECT_EQ(signs[0].headers["authorization"], std::string("Bearer ") + kToken);
  auto blobs = requests_to("/blobs/a.zst");
  ASSERT_EQ(blobs.size(), 1u);
  // The token goes to the service's sign request only. The download relies on its signed address
  // and must not carry the token along.
  EXPECT_EQ(blobs[0].headers.count("authorization"), 0u);
}

TEST_F(ApplyDeltaTest, PatchOfOtherContentLeavesTheFileUntouched) {
  // The patch copies bytes of another old content where the installed one differs.
  const std::string other = scattered_edits(old_content_, 40, 22);
  const std::string target = scattered_edits(other, 10, 23);
  // The entry asks for the patch's real target, so only the wrong reference can make the result
  // differ.
  entry_.sha256 = sha256_hex(target);
  struct Case {
    const char* flags;
    std::string error;
    bool part_stays;
  } cases[] = {
      {"", "zstd: Restored data doesn't match checksum", true},
      {"--no-check", "delta result sha mismatch for data/a.bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // The part file left by the first row does not hinder the second, because apply_delta unlinks
    // any leftover before decoding.
    serve_patch(zstd_cli_patch(other, target, c.flags));
    Status s = apply();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
    EXPECT_TRUE(folder_.read(kPath) == old_content_);
    EXPECT_EQ(std::filesystem::exists(part()), c.part_stays);
  }
}

// A frame header stating `content_size` (window log 20) and one compressed
// block of junk.
std::string corrupt_frame(uint32_t content_size) {
  std::string frame("\x28\xb5\x2f\xfd\x80\x50", 6);
  // The size is written low byte first: 256 MiB, or 0x10000000, becomes 00 00 00 10.
  for (int i = 0; i < 4; ++i) frame += static_cast<char>(content_size >> (8 * i));
  // The value is 480 + 4 + 1 = 485, or 0x1E5, so the three header bytes are E5 01 00.
  const uint32_t block = 60 << 3 | 2 << 1 | 1;  // last block, compressed, 60 bytes
  for (int i = 0; i < 3; ++i) frame += static_cast<char>(block >> (8 * i));
  // The junk is fixed and not random, so that decoding fails in the same way on each run.
  for (int i = 0; i < 60; ++i) frame += static_cast<char>(7 + i);
  return frame;
}

TEST_F(ApplyDeltaTest, DecodeFailureKeepsTheOutputBesideTheFileEmpty) {
  // The two corrupt rows take different routes. A stated length equal to the entry's is reserved
  // and mapped, then cut back to the zero bytes decoded; 256 MiB exceeds the entry's size, so
  // nothing is reserved and the buffered route is used.
  struct Case {
    const char* name;
    std::string patch;
    std::string error;
  } cases[] = {
      {"not zstd", "not zstd", "zstd: Unknown frame descriptor"},
      {"corrupt, stating the entry's size", corrupt_frame(new_content_.size()),
       "zstd: Dictionary is corrupted"},
      {"corrupt, stating 256 MiB", corrupt_frame(256u << 20), "zstd: Dictionary is corrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    serve_patch(c.patch);
    Status s = apply();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
    EXPECT_TRUE(folder_.read(kPath) == old_content_);
    ASSERT_TRUE(std::filesystem::exists(part()));
    EXPECT_EQ(std::filesystem::file_size(part()), 0u);
    struct stat st;
    ASSERT_EQ(::stat(part().c_str(), &st), 0);
    // Length and blocks are checked separately, since a file of length zero can still hold
    // reserved blocks.
    EXPECT_EQ(st.st_blocks, 0) << "no space stays reserved";
  }
  // The suffix is appended to the whole name, giving a.bin.delta.part, and does not replace the
  // extension.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "data/a.delta.part"));
}

TEST_F(ApplyDeltaTest, FailsBeforeAnyRequest) {
  struct Case {
    const char* name;
    // Each row changes the fixture after reset has put it in order, so a row spoils just the one
    // condition it is named for.
    std::function<void(ApplyDeltaTest&)> arrange;
    std::string error;
  } cases[] = {
      {"cancelled", [](ApplyDeltaTest& t) { t.cancel_ = true; }, "cancelled"},
      {"unsafe path", [](ApplyDeltaTest& t) { t.entry_.path = "../a.bin"; },
       "unsafe path ../a.bin"},
      {"reference deleted", [](ApplyDeltaTest& t) { std::filesystem::remove(t.folder_ / kPath); },
       "Cannot open " + (folder_ / kPath).string() + ": No such file or directory"},
      {"reference above 4 GiB",
       [](ApplyDeltaTest& t) {
         // One byte above the limit, as exactly 4 GiB is still patched. Growing the file this way
         // writes no data.
         std::filesystem::resize_file(t.folder_ / kPath, MAX_DELTA_REFERENCE + 1);
       },
       "reference too large for delta"},
      {"folder on the way is a link",
       [](ApplyDeltaTest& t) {
         // The file stays reachable through the link, so a plain stat would succeed; the check of
         // the folders on the way has to refuse it.
         std::filesystem::rename(t.folder_ / "data", t.folder_ / "real");
         std::filesystem::create_directory_symlink(t.folder_ / "real", t.folder_ / "data");
       },
       "unsafe path data/a.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.arrange(*this);
    Status s = apply();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
    // Signing is the first request apply_delta makes, so none here means the failure came before
    // any network use.
    EXPECT_TRUE(requests_to("/sign").empty());
  }
}

TEST_F(ApplyDeltaTest, ReferenceOfExactly4GiBIsPatched) {
  // A frame that takes nothing from the (sparse) reference still decodes with it.
  std::filesystem::resize_file(folder_ / kPath, MAX_DELTA_REFERENCE);
  // The patch is made against empty content and so carries all its data itself, which spares the
  // test a real 4 GiB reference.
  serve_patch(zstd_cli_patch("", new_content_));
  Status s = apply();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_TRUE(folder_.read(kPath) == new_content_);
}

TEST_F(ApplyDeltaTest, CancelEndsAPatchRequestThatIsNeverAnswered) {
  script_api("/sign", {200, "",
                       R"({"expiresAt":0,"urls":{")" + std::string(kKey) + R"(":")" +
                           server_.origin() + R"(/blobs/a.zst"}})"});
  devserver::Scripted silent;
  silent.hold = true;
  server_.script("/blobs/a.zst", silent);
  // The canceller has to be running before apply is called, because apply blocks this thread until
  // the flag is set.
  std::thread canceller = cancel_when_held();
  Status s = apply();
  // Joined before the assertions, since a failed ASSERT returns at once and destroying a joinable
  // thread ends the process.
  canceller.join();
  ASSERT_FALSE(s.ok());
  // The flag was clear when apply_delta began, so this error comes from the waiting download,
  // which watches the same flag.
  EXPECT_EQ(s.error(), "cancelled");
  EXPECT_TRUE(folder_.read(kPath) == old_content_);
}

// A patch answer longer than the file it makes (and its margin) is refused at
// its head or as it grows; up to the bound it is read whole.
TEST_F(ApplyDeltaTest, PatchAnswersBeyondTheFileSizeAreRefused) {
  const std::string patch = zstd_cli_patch(old_content_, new_content_);
  // For a file of 400,000 bytes the bound is 400,000 + 3,125 + 65,536 = 468,661.
  const uint64_t bound = max_patch_size(new_content_.size());
  // This also guards the padding below: the subtraction is unsigned and would wrap if the patch
  // were larger than the bound.
  ASSERT_LT(patch.size(), bound);
  struct Case {
    const char* name;
    devserver::Scripted answer;
    std::string error;  // empty: patched
  };
  // The byte count is given apart from the body, so a one-character body can be paired with 10^12
  // bytes.
  auto streamed = [](std::string body, uint64_t bytes, bool chunked) {
    devserver::Scripted answer;
    answer.body = std::move(body);
    answer.content_type = "application/octet-stream";
    answer.stream_bytes = bytes;
    answer.chunked = chunked;
    return answer;
  };
  // Zero bytes after the frame are ignored by the decoder, so the padded patch still works at
  // exactly the bound.
  const std::string padded = patch + std::string(bound - patch.size(), '\0');
  // A plain answer announces its length and can be refused at its head. A chunked one announces
  // none, so the limit must be noticed while the bytes arrive.
  const Case cases[] = {
      {"length of 10^12", streamed("x", 1'000'000'000'000, false), "answer too large"},
      {"endless chunks", streamed("x", 1'000'000'000'000, true), "answer too large"},
      {"one byte beyond, announced", streamed(padded + '\0', padded.size() + 1, false),
       "answer too large"},
      {"one byte beyond, chunked", streamed(padded + '\0', padded.size() + 1, true),
       "answer too large"},
      {"the bound exactly, padded after the frame", streamed(padded, padded.size(), true), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    sign_patch();
    server_.script("/blobs/a.zst", c.answer);
    Status s = apply();
    if (c.error.empty()) {
      ASSERT_TRUE(s.ok()) << s.error();
      EXPECT_TRUE(folder_.read(kPath) == new_content_);
      continue;
    }
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
    EXPECT_TRUE(folder_.read(kPath) == old_content_);
    // The download fails before the output is opened, so unlike a decoding failure it leaves no
    // part file.
    EXPECT_FALSE(std::filesystem::exists(part()));
  }
  // An empty file still gets the full 64 KiB margin. At the top of the range the sum would
  // overflow, so the result stops at UINT64_MAX less the margin.
  EXPECT_EQ(max_patch_size(0), 64u << 10);
  EXPECT_EQ(max_patch_size(UINT64_MAX), UINT64_MAX - (64u << 10));
}

TEST_F(ApplyDeltaTest, RequestFailures) {
  // The sign answer is well formed but names another key, so the failure must come from the lookup
  // and no download may follow.
  script_api("/sign", {200, "", R"({"expiresAt":0,"urls":{"other":"http://127.0.0.1:1/x"}})"});
  Status no_url = apply();
  ASSERT_FALSE(no_url.ok());
  EXPECT_EQ(no_url.error(), "no url for patch patches/a-1-2.zst");
  EXPECT_TRUE(requests_to("/blobs/a.zst").empty());

  // The 404 becomes an error before the body is used, so the text "gone" never reaches the
  // decoder.
  serve_patch("gone", 404);
  Status gone = apply();
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "HTTP status client error (404 Not Found) for url (" + server_.origin() +
                              "/blobs/a.zst)");
  EXPECT_TRUE(folder_.read(kPath) == old_content_);
}

}  // namespace
}  // namespace bm::engine
