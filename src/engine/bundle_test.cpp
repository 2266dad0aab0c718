/*
 * Checks the bundle download in three layers. The stream reader is first driven alone with bytes
 * built in memory. The download then runs against a local server, whose bundle knob cuts the
 * stream, leaves a file out, adds records or refuses the request. Last comes the whole install,
 * which has to end correctly by fetching single files when the bundle fails. A manifest is
 * published before each download, and what counts afterwards is the error text, the files on disk,
 * the state file, the marker and the requests the server saw.
 */
#include "engine/bundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "devserver/bundle_routes.h"
#include "engine/sync_install.h"
#include "engine/sync_testing.h"
#include "library/folder_files.h"
#include "library/hashing.h"
#include "platform/sha256.h"

namespace bm::engine {
namespace {

using devserver::bundle_end;
using devserver::bundle_record;
using testing::cut_at;
using testing::JobFixture;
using testing::leaving_out;
using testing::random_bytes;
using testing::refusing;
using testing::StateWrites;
using testing::with_extra;
using Item = BundleReader::Item;

constexpr uint64_t kMiB = 1024 * 1024;

// What the reader makes of `stream` fed in pieces of `step` bytes.
struct Parsed {
  std::vector<std::string> events;  // "record NAME SIZE", "content N", "record end", "end"
  std::string content;
  // Stays empty only when the end record was read. Otherwise it is the reader's own error, or what
  // end_of_input() says once the bytes ran out.
  std::optional<std::string> failure;
};

// `step` must be above zero, or a stream that holds bytes would never be used up.
Parsed parse(const std::string& stream, size_t step) {
  Parsed out;
  BundleReader reader;
  for (size_t at = 0;; at += step) {
    // `at` can run past the end, so both bounds are clamped: 40 bytes in steps of 7 reach 42,
    // which becomes an empty view at 40.
    std::string_view input(stream.data() + std::min(at, stream.size()),
                           std::min(step, stream.size() - std::min(at, stream.size())));
    // One piece can yield several items, and a record end takes no bytes at all, so the reader is
    // asked until it wants more input.
    for (;;) {
      Item item = reader.next(input);
      if (item == Item::kNeedInput) break;
      if (item == Item::kRecord)
        out.events.push_back("record " + reader.name() + " " + std::to_string(reader.size()));
      if (item == Item::kContent) {
        out.events.push_back("content " + std::to_string(reader.piece().size()));
        out.content.append(reader.piece());
      }
      if (item == Item::kRecordEnd) out.events.push_back("record end");
      if (item == Item::kEnd) {
        out.events.push_back("end");
        return out;
      }
      if (item == Item::kError) {
        out.failure = reader.error();
        return out;
      }
    }
    // Tested after feeding, so that even an empty stream reaches the reader once before its end is
    // judged.
    if (at >= stream.size()) {
      out.failure = reader.end_of_input();
      return out;
    }
  }
}

// The literal is split after \x05 because the "a" of the name would otherwise be read as a further
// hex digit. Its length of 19 (4 + 5 + 8 + 2) is given because the text contains zero bytes.
TEST(BundleReader, ReadsRecordsHoweverTheBytesArrive) {
  // The record of a.txt holding "hi", exactly as it travels.
  const std::string a_txt(
      "\0\0\0\x05"
      "a.txt"
      "\0\0\0\0\0\0\0\x02"
      "hi",
      19);
  // Ties the server's encoder to bytes written by hand, so the streams that other tests build with
  // it rest on a checked format.
  ASSERT_EQ(bundle_record("a.txt", "hi"), a_txt);
  const std::string stream = a_txt + bundle_record("empty", "") + bundle_end();
  // Steps of 1 break every field between its bytes, while the last step hands over the whole
  // stream at once.
  for (size_t step : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
    SCOPED_TRACE(step);
    Parsed p = parse(stream, step);
    EXPECT_FALSE(p.failure);
    EXPECT_EQ(p.content, "hi");
    EXPECT_EQ(p.events.front(), "record a.txt 2");
    EXPECT_EQ(p.events.back(), "end");
    // How "hi" is split depends on the step: two pieces of 1 byte or one of 2. Only the last four
    // events are the same for each step, as the empty record has no content event.
    std::vector<std::string> tail(p.events.end() - 4, p.events.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"record end", "record empty 0", "record end", "end"}));
  }
}

TEST(BundleReader, HandsOutContentInPiecesOfAtMost64KiB) {
  // The step of 1 MiB exceeds the stream, so the splits come from kMaxPiece alone: 204800 = 3 *
  // 65536 + 8192.
  Parsed p = parse(bundle_record("big", std::string(200 * 1024, 'x')) + bundle_end(), 1 << 20);
  EXPECT_EQ(p.events,
            (std::vector<std::string>{"record big 204800", "content 65536", "content 65536",
                                      "content 65536", "content 8192", "record end", "end"}));
}

TEST(BundleReader, LeavesBytesAfterTheEndRecordUnread) {
  BundleReader reader;
  std::string stream = bundle_end() + "garbage";
  std::string_view input = stream;
  EXPECT_EQ(reader.next(input), Item::kEnd);
  // Only the four bytes of the zero name length are taken from the view.
  EXPECT_EQ(input, "garbage");
  EXPECT_EQ(reader.end_of_input(), std::nullopt);
}

TEST(BundleReader, FailureTexts) {
  // The record has 22 bytes: 4 for the name length, 5 for the name, 8 for the size and 5 of
  // content. A cut at 6 therefore falls two bytes into the name, and one at 12 three bytes into
  // the size.
  const std::string record = bundle_record("a.txt", "hello");
  // The limit itself is accepted. One byte more is refused on the length field, before any of the
  // name is buffered.
  const std::string max_name(BundleReader::kMaxNameLength, 'n');
  struct Case {
    const char* name;
    std::string stream;
    std::optional<std::string> failure;
  } cases[] = {
      {"empty body", "", "unexpected end of file"},
      {"cut in the name length", std::string("\0\0", 2), "unexpected end of file"},
      {"cut in the name", record.substr(0, 6), "unexpected end of file"},
      {"cut in the size", record.substr(0, 12), "unexpected end of file"},
      {"cut in the content", record.substr(0, record.size() - 2), "unexpected end of stream"},
      {"cut between records", record, "unexpected end of file"},
      {"name not UTF-8", bundle_record("bad\xff", "x") + bundle_end(), "bad path in stream"},
      {"name too long", bundle_record(max_name + "n", "x") + bundle_end(),
       "path too long in stream"},
      {"longest name", bundle_record(max_name, "x") + bundle_end(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Steps of 5 bytes also make the reader collect the longest name over thousands of calls.
    EXPECT_EQ(parse(c.stream, 5).failure, c.failure);
  }
}

// The bundle road against the local service's bundle endpoint.
class BundleTest : public JobFixture {
 public:
  // Calls the bundle download directly, so the status is its own and no file-by-file download can
  // hide a failure. The diff against an empty list requests every file of the manifest.
  Status bundle(const Manifest& m) { return sync_download_bundle(job(m), diff(m, {})); }

  std::vector<uint64_t> done_reports() const {
    std::vector<uint64_t> out;
    for (const ProgressUpdate& u : progress_.reports) out.push_back(u.done);
    return out;
  }
};

TEST_F(BundleTest, WritesTheRequestedFilesAndFinishesTheFolder) {
  Manifest m = publish({devserver::file_from_content("a.txt", "hello"),
                        devserver::file_from_content("dir/b.bin", random_bytes(100'000, 1)),
                        devserver::file_from_content("empty.txt", "")});
  Status s = bundle(m);
  ASSERT_TRUE(s.ok()) << s.error();
  auto sent = requests_to("/bundle");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(devserver::bundle_request_bodies(server_),
            std::vector<std::string>{
                R"({"game":"game","paths":["a.txt","dir/b.bin","empty.txt"],"platform":"pc"})"});
  EXPECT_EQ(sent[0].headers["authorization"], std::string("Bearer ") + kToken);
  EXPECT_EQ(sent[0].headers["content-type"], "application/json");
  EXPECT_EQ(folder_.read("a.txt"), "hello");
  // Compared inside EXPECT_TRUE, so that a mismatch does not print 100,000 random bytes.
  EXPECT_TRUE(folder_.read("dir/b.bin") == random_bytes(100'000, 1));
  // A record of size 0 has no content to write; the file exists because it is created when the
  // record begins.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "empty.txt"));
  EXPECT_EQ(library::read_state(folder_.root()), m.files);
  auto marker = library::read_marker(folder_.root());
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->version, "1.0");
  EXPECT_EQ(marker->files, m.files);
}

TEST_F(BundleTest, ManifestWithoutFiles) {
  Manifest m = publish({});
  ASSERT_TRUE(bundle(m).ok());
  EXPECT_EQ(devserver::bundle_request_bodies(server_),
            std::vector<std::string>{R"({"game":"game","paths":[],"platform":"pc"})"});
  EXPECT_EQ(folder_.read(library::kStateFile), "[]");
  EXPECT_TRUE(library::read_marker(folder_.root())->files.empty());
  // The two entries are the state file and the marker.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.root()), {}), 2);
}

TEST_F(BundleTest, ReportsAtEachProgressStepWithinARecordAndAtItsEnd) {
  Manifest m = publish({devserver::file_from_content("big.bin", random_bytes(10 * kMiB, 2))});
  ASSERT_TRUE(bundle(m).ok());
  const std::vector<uint64_t> done = done_reports();
  ASSERT_GE(done.size(), 10 * kMiB / PROGRESS_STEP);
  // The first report precedes the request: the total less the missing bytes, here 10 MiB - 10 MiB.
  EXPECT_EQ(done.front(), 0u);
  EXPECT_EQ(done.back(), 10 * kMiB);
  for (size_t i = 1; i < done.size(); ++i) {
    // Equal neighbours are allowed, since the end of a record is reported even when its last bytes
    // have just completed a step.
    EXPECT_GE(done[i], done[i - 1]);
    EXPECT_LE(done[i] - done[i - 1], PROGRESS_STEP);
  }
  for (const ProgressUpdate& u : progress_.reports) {
    EXPECT_EQ(u.label, "");
    EXPECT_EQ(u.total, 10 * kMiB);
  }
}

TEST_F(BundleTest, CheckpointsAfterEvery64MiBOfCompletedRecords) {
  // The sum is tested after each whole record: 30 + 30 = 60 MiB is too little, and 10 more make
  // 70, which writes one checkpoint and restarts the sum at zero. A single record of exactly 64
  // MiB is enough, one byte less is not.
  struct Case {
    std::vector<uint64_t> sizes;
    int checkpoints;
  } cases[] = {{{30 * kMiB, 30 * kMiB, 10 * kMiB}, 1}, {{64 * kMiB}, 1}, {{64 * kMiB - 1}, 0}};
  // Lives outside the loop because the server reads the content from these files while a case
  // downloads.
  testing::TestFolder served;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizes.size());
    testing::TestFolder folder;
    std::vector<devserver::ReleaseFile> files;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      // Served from disk, so the service holds no copy of the content.
      const std::string name = "r" + std::to_string(i);
      const std::string content(c.sizes[i], static_cast<char>('a' + i));
      devserver::ReleaseFile f = devserver::file_from_content(name, "");
      f.size = content.size();
      f.sha256 = sha256_hex(content);
      f.disk = served.put(name, content);
      files.push_back(std::move(f));
    }
    Manifest m = publish(std::move(files));
    InstallJob j = job(m);
    j.folder = folder.root();
    // Has to exist before the download starts, so that the first checkpoint is counted too.
    StateWrites writes(folder.root());
    ASSERT_TRUE(sync_download_bundle(j, diff(m, {})).ok());
    EXPECT_EQ(writes.count(), c.checkpoints + 1) << "checkpoints and the final state file";
  }
}

TEST_F(BundleTest, FailureTexts) {
  const std::string content = random_bytes(5000, 3);
  // This head takes 4 + 5 + 8 = 17 bytes. A cut at 117 leaves 100 bytes of content, and one at
  // 5017 falls exactly on the end of the record.
  const std::string head_bytes = devserver::bundle_record_head("a.bin", content.size());
  // The two bad names belong to records nobody requested. They still fail the stream, because a
  // name is checked before the lookup that would drop its record.
  struct Case {
    const char* name;
    devserver::BundleKnob knob;
    std::string error;
  } cases[] = {
      {"cut 100 bytes into a record", cut_at(int64_t(head_bytes.size()) + 100),
       "unexpected end of stream"},
      {"cut between records", cut_at(int64_t(head_bytes.size() + content.size())),
       "unexpected end of file"},
      {"unsafe name", with_extra({{"../x.bin", "x"}}), "unsafe path ../x.bin"},
      {"name not UTF-8", with_extra({{"\xc3\x28.bin", "x"}}), "bad path in stream"},
      {"requested path left out", leaving_out("b.bin"), "bundle ended without b.bin"},
      {"refused", refusing(503),
       "HTTP status server error (503 Service Unavailable) for url (" + server_.api("/bundle") +
           ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m = publish({devserver::file_from_content("a.bin", content),
                          devserver::file_from_content("b.bin", "bee")});
    devserver::set_bundle_knob(server_, c.knob);
    Status s = bundle(m);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
    // The marker is the last thing a successful run writes, so a failed one must leave none.
    EXPECT_FALSE(library::read_marker(folder_.root()));
  }
  // The file cut short keeps what arrived.
  devserver::set_bundle_knob(server_, cut_at(int64_t(head_bytes.size()) + 100));
  ASSERT_FALSE(bundle(publish({devserver::file_from_content("a.bin", content)})).ok());
  // The bytes may still sit in a batch that is being filled when the transfer ends; stopping the
  // writer hands that batch over first.
  EXPECT_EQ(folder_.read("a.bin"), content.substr(0, 100));
}

TEST_F(BundleTest, WrongContentOfARequestedFileFails) {
  devserver::ReleaseFile f = devserver::file_from_content("a.bin", "real");
  // The manifest now promises the hash of "other" while the content sent is still "real", so the
  // digest taken at the record's end cannot match.
  f.sha256 = sha256_hex("other");
  Status s = bundle(publish({f}));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "sha256 mismatch for a.bin");
}

TEST_F(BundleTest, RecordsThatWereNotRequestedAreDropped) {
  Manifest m = publish({devserver::file_from_content("dir/b.bin", "right")});
  // The name with the backslash differs from the requested dir/b.bin as a string, so its content
  // must be dropped and not end up in that file.
  devserver::set_bundle_knob(server_, with_extra({{"stray.bin", "x"}, {"dir\\b.bin", "wrong"}}));
  ASSERT_TRUE(bundle(m).ok());
  EXPECT_EQ(folder_.read("dir/b.bin"), "right");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "stray.bin"));
  // Only written bytes advance the count, so it stops at the 5 bytes of "right" despite the extra
  // records.
  EXPECT_EQ(progress_.reports.back().done, 5u);
}

TEST_F(BundleTest, ManyRecordsOfMixedSizesArriveIntactWholeOrCut) {
  // Small records share the writer's batches and large ones span several: every byte must
  // land in its own file, in order, whether the stream ends or is cut inside a record.
  std::vector<devserver::ReleaseFile> files;
  std::vector<std::string> contents;
  for (int i = 0; i < 300; ++i) {
    // Six records (7, 57, up to 257) exceed 1.5 MiB and so cannot fit into one batch of 1 MiB. The
    // others stay below 96 KiB, and record 0 is empty.
    size_t size = i % 50 == 7 ? 1536 * 1024 + i : (i * 7919) % (96 * 1024);
    contents.push_back(random_bytes(size, 100 + i));
    files.push_back(devserver::file_from_content(
        "d" + std::to_string(i % 9) + "/f" + std::to_string(i), contents.back()));
  }
  Manifest m = publish(files);
  Status s = bundle(m);
  ASSERT_TRUE(s.ok()) << s.error();
  for (size_t i = 0; i < files.size(); ++i)
    ASSERT_TRUE(folder_.read(files[i].path) == contents[i]) << files[i].path;

  // Cut 1,000 bytes into record 200.
  int64_t cut = 0;
  // Records travel in the published order, so the cut is the length of the first 200 plus the next
  // head and 1,000 bytes. Record 200 has 200 * 7919 % 98304 = 10936 bytes, which puts the cut
  // inside its content.
  for (size_t i = 0; i < 200; ++i)
    cut += devserver::bundle_record(files[i].path, contents[i]).size();
  cut += devserver::bundle_record_head(files[200].path, contents[200].size()).size() + 1000;
  // A new folder, since the first one already holds every file complete and would hide what the
  // cut stream left out.
  testing::TestFolder again;
  InstallJob j = job(m);
  j.folder = again.root();
  devserver::set_bundle_knob(server_, cut_at(cut));
  s = sync_download_bundle(j, diff(m, {}));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "unexpected end of stream");
  for (size_t i = 0; i < 200; ++i)
    ASSERT_TRUE(again.read(files[i].path) == contents[i]) << files[i].path;
  EXPECT_TRUE(again.read(files[200].path) == contents[200].substr(0, 1000));
  // A file is created only when its record begins, so nothing after the cut may exist.
  for (size_t i = 201; i < files.size(); ++i)
    EXPECT_FALSE(std::filesystem::exists(again / files[i].path)) << files[i].path;
}

// The install's roads after a failed bundle.
class BundleFallbackTest : public BundleTest {
 public:
  Result<std::string> install(const Manifest& m) { return install_sync(job(m)); }
};

TEST_F(BundleFallbackTest, FailedStreamsFallBackToPerFileDownloads) {
  const std::string content = random_bytes(5000, 4);
  const int64_t head = int64_t(devserver::bundle_record_head("a.bin", content.size()).size());
  struct Case {
    const char* name;
    devserver::BundleKnob knob;
    // The names fetched one by one after the bundle. A file cut short is among them; one whose
    // record was verified is not.
    std::vector<std::string> downloaded;
  } cases[] = {
      {"cut inside a record", cut_at(head + 100), {"a.bin", "b.bin"}},
      {"cut between records", cut_at(head + int64_t(content.size())), {"b.bin"}},
      {"connection dropped", cut_at(head + 100, true), {"a.bin", "b.bin"}},
      {"requested path left out", leaving_out("b.bin"), {"b.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestFolder folder;
    Manifest m = publish({devserver::file_from_content("a.bin", content),
                          devserver::file_from_content("b.bin", "bee")});
    devserver::set_bundle_knob(server_, c.knob);
    // Drops the requests of earlier cases, which would otherwise count as downloads of this one.
    server_.clear_requests();
    progress_.reports.clear();
    InstallJob j = job(m);
    j.folder = folder.root();
    Result<std::string> v = install_sync(j);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(*v, "1.0");
    EXPECT_TRUE(folder.read("a.bin") == content);
    EXPECT_EQ(folder.read("b.bin"), "bee");
    std::vector<std::string> downloaded;
    for (const auto& r : server_.requests()) {
      // rfind with position 0 tests for a prefix. What follows the last slash is the whole name,
      // as these files lie in no subfolder.
      if (r.path.rfind(devserver::kFilesPrefix, 0) == 0)
        downloaded.push_back(r.path.substr(r.path.rfind('/') + 1));
    }
    // Sorted so that the order in which the files were fetched does not matter.
    std::sort(downloaded.begin(), downloaded.end());
    EXPECT_EQ(downloaded, c.downloaded) << "files the bundle completed are not fetched again";
    EXPECT_EQ(library::read_marker(folder.root())->files, m.files);
  }
}

TEST_F(BundleFallbackTest, FileSentAgainLeavesTheCheckpointUntilItVerifiesAgain) {
  // a.bin is checkpointed after its 64 MiB, then a second record of it does not verify, and
  // the per-file road fails too: the next install must not trust a.bin.
  testing::TestFolder served;
  // Exactly the checkpoint size, so the end of this one record already writes a state file that
  // lists a.bin.
  const std::string big(STATE_CHECKPOINT, 'a');
  devserver::ReleaseFile a = devserver::file_from_content("a.bin", "");
  a.size = big.size();
  a.sha256 = sha256_hex(big);
  a.disk = served.put("a.bin", big);
  Manifest m = publish({a, devserver::file_from_content("b.bin", "bee")});
  // The name was requested, so the second record is not dropped: it overwrites the verified file
  // from its first byte.
  devserver::set_bundle_knob(server_, with_extra({{"a.bin", "sent again, other content"}}));
  // Without a signed address the single download cannot repair a.bin, so the folder stays as the
  // bundle left it.
  script_api("/sign", devserver::Scripted{500, "", "{}"});
  Result<std::string> v = install(m);
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.error().find("500 Internal Server Error"), std::string::npos) << v.error();
  // a.bin was taken out of the state file before its second record was written, while b.bin had
  // been verified and stays.
  EXPECT_EQ(paths_of(library::read_state(folder_.root())), std::vector<std::string>{"b.bin"});

  v = install(m);
  ASSERT_TRUE(v.ok()) << v.error();
  library::VerifyResult check = library::verify_files(folder_.root(), m.files);
  EXPECT_EQ(check.missing + check.mismatched, 0u);
}

TEST_F(BundleFallbackTest, CancelDuringARecordEndsTheInstall) {
  Manifest m = publish({devserver::file_from_content("big.bin", random_bytes(20 * kMiB, 5))});
  // Runs on the writer's thread, which looks at the flag before each further task; what is already
  // queued is then neither written nor reported.
  progress_fn_ = [this](const ProgressUpdate& u) {
    progress_.reports.push_back(u);
    if (u.done >= 4 * kMiB) cancel_ = true;
  };
  Result<std::string> v = install(m);
  ASSERT_FALSE(v.ok());
  // The reading and the writing side both fail with this text, so it does not matter which of them
  // sees the flag first.
  EXPECT_EQ(v.error(), "cancelled");
  // A cancelled bundle must end the install and not go on to single downloads, which would begin
  // with a signing request.
  EXPECT_TRUE(requests_to("/sign").empty());
  EXPECT_EQ(progress_.reports.back().done, 4 * kMiB) << "nothing read after the flag was seen";
  EXPECT_FALSE(library::read_marker(folder_.root()));
}

TEST_F(BundleFallbackTest, NothingIsWrittenThroughALinkBelowTheFolder) {
  testing::TestFolder outside;
  // The name dir/b.bin has nothing in it that leads out of the folder; only the link on disk does,
  // so the check has to happen when the file is created.
  std::filesystem::create_directory_symlink(outside.root(), folder_ / "dir");
  Manifest m = publish({devserver::file_from_content("dir/b.bin", "bee")});
  Result<std::string> v = install(m);
  ASSERT_TRUE(v.ok()) << v.error();
  // Holds for both roads, as the install went through the bundle and the single downloads by now.
  EXPECT_TRUE(std::filesystem::is_empty(outside.root()));
  // The bundle refuses the path; the file-by-file road then removes the link itself.
  EXPECT_EQ(requests_to("/bundle").size(), 1u);
  EXPECT_FALSE(std::filesystem::is_symlink(folder_ / "dir"));
  EXPECT_EQ(folder_.read("dir/b.bin"), "bee");
}

}  // namespace
}  // namespace bm::engine
