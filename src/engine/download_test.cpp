/*
 * Runs verified downloads against a local HTTP server and checks what they leave behind. A typical
 * test publishes content, may plant a partial file or set a knob that makes the server misbehave,
 * and then fetches through the fixture. It judges the outcome by the status text, the bytes on
 * disk, the logged requests and the progress reports. Received bytes collect beside the
 * destination under its name plus ".part", and that file carries an interrupted run over to the
 * next one. Knobs, the request log and the cancel flag outlive a single fetch, so tests with
 * several runs reset them in between.
 */
#include "engine/download.h"

#include <optional>
#include <thread>

#include "engine/download_testing.h"

namespace bm::engine {
namespace {

using namespace testing;

// The destination's digest is compared before anything else, so a matching file costs no request
// and no progress report. The partial file must stay as it was, since this path has no business
// with it.
TEST_F(DownloadTest, PresentWithRightDigestMakesNoRequest) {
  std::string body = pattern(5000);
  std::string address = publish({{"f.bin", body}});
  spit(dir_ / "f.bin", body);
  spit(dir_ / "f.bin.part", "leftover");
  std::vector<uint64_t> reports;
  ASSERT_TRUE(fetch(address, dir_ / "f.bin", sha256_hex(body), &reports).ok());
  EXPECT_TRUE(downloads().empty());
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(slurp(dir_ / "f.bin.part"), "leftover");
}

TEST_F(DownloadTest, FreshDownloadReplacesAnotherContent) {
  std::string body = pattern(3000);
  std::string address = publish({{"sub/dir/f.bin", body}});
  fs::create_directories(dir_ / "sub/dir");
  spit(dir_ / "sub/dir/f.bin", "old content");
  // An empty partial file counts as no partial file: the request below must carry no Range header,
  // rather than one asking for "bytes=0-".
  spit(dir_ / "sub/dir/f.bin.part", "");
  std::vector<uint64_t> reports;
  Status s = fetch(address, dir_ / "sub/dir/f.bin", sha256_hex(body), &reports);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(slurp(dir_ / "sub/dir/f.bin"), body);
  EXPECT_FALSE(fs::exists(dir_ / "sub/dir/f.bin.part"));
  ASSERT_EQ(downloads().size(), 1u);
  EXPECT_EQ(downloads()[0].headers.count("range"), 0u);
  // A small body gives just two reports: the offset the transfer starts from and the final size.
  EXPECT_EQ(reports, (std::vector<uint64_t>{0, 3000}));
}

TEST_F(DownloadTest, CreatesMissingParentFolders) {
  std::string body = pattern(10);
  std::string address = publish({{"a/b/c.bin", body}});
  ASSERT_TRUE(fetch(address, dir_ / "a/b/c.bin", sha256_hex(body)).ok());
  EXPECT_EQ(slurp(dir_ / "a/b/c.bin"), body);
}

TEST_F(DownloadTest, ResumeAppendsOrTruncatesByStatus) {
  struct Case {
    DownloadKnob::Range range;
    // The first report tells which way the client went. It is 1000 when the server resumes and the
    // new bytes are appended, and 0 when the server sends the whole file and the partial one has
    // to be truncated first.
    uint64_t first_report;
  };
  for (Case c : {Case{DownloadKnob::Range::kHonour, 1000}, Case{DownloadKnob::Range::kIgnore, 0}}) {
    server_.clear_requests();
    std::string body = pattern(5000);
    std::string address = publish({{"f.bin", body}});
    store().set_knob("f.bin", DownloadKnob{.range = c.range});
    // The finished file of the former case has the right digest and would end this fetch without a
    // request.
    fs::remove(dir_ / "f.bin");
    spit(dir_ / "f.bin.part", body.substr(0, 1000));
    std::vector<uint64_t> reports;
    Status s = fetch(address, dir_ / "f.bin", sha256_hex(body), &reports);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(slurp(dir_ / "f.bin"), body);
    ASSERT_EQ(downloads().size(), 1u);
    EXPECT_EQ(downloads()[0].headers["range"], "bytes=1000-");
    EXPECT_EQ(reports, (std::vector<uint64_t>{c.first_report, 5000}));
  }
}

TEST_F(DownloadTest, RangeNotSatisfiableRepeatsOnceWithoutRange) {
  std::string body = pattern(2000);
  std::string address = publish({{"f.bin", body}});
  // Both lengths leave nothing to send. The last byte of the file has offset 1999, so
  // "bytes=2000-" starts just past the end and "bytes=2500-" further still. The planted bytes use
  // another seed, so keeping any of them would spoil the digest.
  for (size_t part_len : {size_t{2000}, size_t{2500}}) {
    server_.clear_requests();
    fs::remove(dir_ / "f.bin");
    spit(dir_ / "f.bin.part", pattern(part_len, 'k'));
    Status s = fetch(address, dir_ / "f.bin", sha256_hex(body));
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(slurp(dir_ / "f.bin"), body);
    auto log = downloads();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].headers["range"], "bytes=" + std::to_string(part_len) + "-");
    EXPECT_EQ(log[1].headers.count("range"), 0u);
  }

  // The partial file is gone after the 416 even when the repeated request
  // fails too, so no answer after it could have truncated it.
  server_.clear_requests();
  fs::remove(dir_ / "f.bin");
  spit(dir_ / "f.bin.part", pattern(1000, 'k'));
  // Two failures cover both the ranged request and its repeat. The partial file is shorter than
  // the body here, so the 416 comes from the knob and not from the offset.
  store().set_knob("f.bin", DownloadKnob{.fail_status = 416, .fail_count = 2});
  Status s = fetch(address, dir_ / "f.bin", sha256_hex(body));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "HTTP status client error (416 Range Not Satisfiable) for url (" + address + ")");
  EXPECT_EQ(downloads().size(), 2u);
  EXPECT_FALSE(fs::exists(dir_ / "f.bin.part"));
}

TEST_F(DownloadTest, StatusFailuresKeepThePartialFile) {
  std::string body = pattern(100);
  std::string address = publish({{"f.bin", body}});
  struct Case {
    int status;
    const char* text;
  };
  // No partial file exists at the start, so the 416 answers a request without a range and must not
  // be repeated. With a fail count of 1, a second request would have succeeded and hidden the
  // failure.
  for (Case c : {Case{416, "HTTP status client error (416 Range Not Satisfiable) for url ("},
                 Case{404, "HTTP status client error (404 Not Found) for url ("},
                 Case{503, "HTTP status server error (503 Service Unavailable) for url ("}}) {
    store().set_knob("f.bin", DownloadKnob{.fail_status = c.status, .fail_count = 1});
    Status s = fetch(address, dir_ / "f.bin", sha256_hex(body));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.text + address + ")");
    EXPECT_FALSE(fs::exists(dir_ / "f.bin"));
  }
  // A server error says nothing against the bytes already on disk, so the ten planted ones must
  // survive for a later resume.
  spit(dir_ / "f.bin.part", body.substr(0, 10));
  store().set_knob("f.bin", DownloadKnob{.fail_status = 500, .fail_count = 1});
  EXPECT_FALSE(fetch(address, dir_ / "f.bin", sha256_hex(body)).ok());
  EXPECT_EQ(slurp(dir_ / "f.bin.part"), body.substr(0, 10));
}

TEST_F(DownloadTest, DigestMismatchDeletesThePartialFile) {
  std::string body = pattern(4000);
  std::string address = publish({{"f.bin", body}});
  // Digests are compared letter by letter, so the right digest in capitals serves as one that
  // cannot match. The error text shows both spellings.
  std::string upper = sha256_hex(body);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  Status s = fetch(address, dir_ / "f.bin", upper);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "sha256 mismatch for " + address + ": got " + sha256_hex(body) + " want " + upper);
  EXPECT_FALSE(fs::exists(dir_ / "f.bin.part"));
  EXPECT_FALSE(fs::exists(dir_ / "f.bin"));

  EXPECT_EQ(downloads().size(), 1u) << "a download from the first byte is not tried again";
}

// Resumed bytes that do not make the file (a server that resumes at the wrong
// offset, or a partial file begun for another content of the file) are found
// out by the digest, and the file is fetched once more from its first byte.
TEST_F(DownloadTest, ResumedFileWhoseDigestFailsIsFetchedOnceMoreWhole) {
  const std::string body = pattern(4000);
  const std::string address = publish({{"f.bin", body}});
  std::string upper = sha256_hex(body);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // In the first case the partial bytes are right but the server continues from the wrong place.
  // In the second the server behaves but the partial bytes belong to another content. In the third
  // everything is right except the wanted digest, so the whole download fails as well and the
  // client must give up there.
  struct Case {
    const char* name;
    DownloadKnob::Range range;
    std::string part;
    std::string want;  // the expected digest
    bool ok;
  } cases[] = {
      {"wrong offset", DownloadKnob::Range::kWrongOffset, body.substr(0, 1500), sha256_hex(body),
       true},
      {"other content", DownloadKnob::Range::kHonour, pattern(1500, 'q'), sha256_hex(body), true},
      {"never matches", DownloadKnob::Range::kHonour, body.substr(0, 1500), upper, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_requests();
    fs::remove(dir_ / "f.bin");
    store().set_knob("f.bin", DownloadKnob{.range = c.range});
    spit(dir_ / "f.bin.part", c.part);
    std::vector<uint64_t> reports;
    Status s = fetch(address, dir_ / "f.bin", c.want, &reports);
    auto log = downloads();
    // Exactly two requests, the resumed one and the whole one. A third would mean that a digest
    // which never matches keeps the client fetching.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].headers["range"], "bytes=1500-");
    EXPECT_EQ(log[1].headers.count("range"), 0u);
    // Only the ends are compared, because the count may fall back when the second download starts
    // over from the first byte.
    EXPECT_EQ(reports.front(), 1500u);
    EXPECT_EQ(reports.back(), 4000u);
    // The partial file goes even when the fetch fails, or the next run would resume from bytes
    // already known to be wrong.
    EXPECT_FALSE(fs::exists(dir_ / "f.bin.part"));
    if (c.ok) {
      ASSERT_TRUE(s.ok()) << s.error();
      EXPECT_EQ(slurp(dir_ / "f.bin"), body);
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(),
                "sha256 mismatch for " + address + ": got " + sha256_hex(body) + " want " + upper);
      EXPECT_FALSE(fs::exists(dir_ / "f.bin"));
    }
  }
}

TEST_F(DownloadTest, BrokenBodyKeepsBytesForTheNextRun) {
  std::string body = pattern(300 * 1024);
  std::string address = publish({{"f.bin", body}});
  // The server sends two pieces of 64 KiB and then breaks off, so 128 KiB of the 300 are on disk
  // when the transfer fails.
  store().set_knob("f.bin", DownloadKnob{.chunk = 64 * 1024, .cut_after = 128 * 1024});
  Status s = fetch(address, dir_ / "f.bin", sha256_hex(body));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "error decoding response body");
  EXPECT_EQ(slurp(dir_ / "f.bin.part"), body.substr(0, 128 * 1024));

  // A default knob makes the server behave again. The next request must start at 128 * 1024 =
  // 131072, the length of the kept part.
  store().set_knob("f.bin", DownloadKnob{});
  ASSERT_TRUE(fetch(address, dir_ / "f.bin", sha256_hex(body)).ok());
  EXPECT_EQ(slurp(dir_ / "f.bin"), body);
  EXPECT_EQ(downloads().back().headers["range"], "bytes=131072-");
}

TEST_F(DownloadTest, UnreachableAndInsecureAddressesFail) {
  std::string body = pattern(10);
  publish({{"f.bin", body}});
  // The port is read while the server still runs. Once it has stopped, nothing listens there and
  // the connection fails before any answer.
  int closed_port = server_.port();
  server_.stop();
  std::string dead = "http://127.0.0.1:" + std::to_string(closed_port) + "/files/x";
  Status s = fetch(dead, dir_ / "f.bin", sha256_hex(body));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "error sending request for url (" + dead + ")");

  // This address is refused for its form alone: plain http to a host that is not loopback.
  s = fetch("http://files.example/f.bin", dir_ / "f.bin", sha256_hex(body));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "insecure address refused (only https, or http to a loopback host): "
            "http://files.example/f.bin");
}

TEST_F(DownloadTest, RedirectsAreFollowedOnlyToAllowedAddresses) {
  std::string body = pattern(1000);
  publish({{"hop", "unused"}, {"f.bin", body}});
  store().set_knob("hop", DownloadKnob{.redirect_to = url("f.bin")});
  ASSERT_TRUE(fetch(url("hop"), dir_ / "f.bin", sha256_hex(body)).ok());
  EXPECT_EQ(slurp(dir_ / "f.bin"), body);

  // The first address is allowed and only its target is not, so the rule has to be applied again
  // to the redirect. The error names the target, not the address that was asked for.
  store().set_knob("hop", DownloadKnob{.redirect_to = "http://files.example/f.bin"});
  Status s = fetch(url("hop"), dir_ / "g.bin", sha256_hex(body));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "insecure address refused (only https, or http to a loopback host): "
            "http://files.example/f.bin");
  EXPECT_FALSE(fs::exists(dir_ / "g.bin.part"));
}

TEST_F(DownloadTest, CancelMidBodyKeepsBytesAndNextRunResumes) {
  std::string body = pattern(10 * 1024 * 1024);
  std::string address = publish({{"big.bin", body}});
  // The rest is held back until the cancel was seen: only the cancel can end the transfer.
  auto gate = std::make_shared<devserver::Gate>();
  store().set_knob(
      "big.bin",
      DownloadKnob{.chunk = 6 * 1024 * 1024, .cut_after = 6 * 1024 * 1024, .hold = gate});
  // Called directly because the fixture's fetch only records reports, while this callback must
  // raise the cancel flag. The first piece of 6 MiB has to reach PROGRESS_STEP, or the flag would
  // never be set.
  Status s = download_verified_progress(*client_, address, dir_ / "big.bin", sha256_hex(body),
                                        cancel_, [&](uint64_t done) {
                                          if (done >= PROGRESS_STEP) cancel_ = true;
                                        });
  gate->open();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "cancelled");
  // The kept length is not fixed, as more bytes may arrive before the flag is noticed. The test
  // therefore checks bounds and that the kept bytes are a true beginning of the body.
  uint64_t kept = fs::file_size(dir_ / "big.bin.part");
  EXPECT_GE(kept, PROGRESS_STEP);
  EXPECT_LT(kept, body.size());
  EXPECT_EQ(slurp(dir_ / "big.bin.part"), body.substr(0, kept));

  // The later fetch shares this flag and would be cancelled too if it stayed set.
  cancel_ = false;
  store().set_knob("big.bin", DownloadKnob{});
  std::vector<uint64_t> reports;
  ASSERT_TRUE(fetch(address, dir_ / "big.bin", sha256_hex(body), &reports).ok());
  EXPECT_EQ(downloads().back().headers["range"], "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(reports.front(), kept);
  EXPECT_EQ(slurp(dir_ / "big.bin"), body);
}

TEST_F(DownloadTest, CancelInterruptsAStalledTransfer) {
  // After its first piece the server goes silent until the test lets it go,
  // and then drops the connection; only a cancel that reaches the waiting
  // transfer ends it as cancelled.
  std::string body = pattern(256 * 1024);
  std::string address = publish({{"f.bin", body}});
  auto gate = std::make_shared<devserver::Gate>();
  store().set_knob("f.bin", DownloadKnob{.chunk = 64 * 1024, .cut_after = 64 * 1024, .hold = gate});
  // The cancel comes once the first piece is on disk and the rest is held.
  std::thread canceller([&] {
    // The partial file may not exist yet, so the size is asked for with an error code instead of
    // an exception. On failure file_size gives the largest value of its type, which cannot equal
    // 64 KiB.
    auto stalled = [&] {
      std::error_code ec;
      return gate->waiting() == 1 && fs::file_size(dir_ / "f.bin.part", ec) == 64 * 1024;
    };
    // If the stall never comes, the cancel is still sent after two minutes, so the thread ends and
    // can be joined.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!stalled() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancel_ = true;
  });
  Status s = download_verified_progress(*client_, address, dir_ / "f.bin", sha256_hex(body),
                                        cancel_, [](uint64_t) {});
  // The join comes before the assertions, because a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the process.
  canceller.join();
  gate->open();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "cancelled");
  EXPECT_EQ(slurp(dir_ / "f.bin.part"), body.substr(0, 64 * 1024));
}

TEST_F(DownloadTest, SilentServerFailsAfterTheStallLimitAndTheNextRunResumes) {
  std::string body = pattern(256 * 1024);
  std::string address = publish({{"f.bin", body}});
  auto gate = std::make_shared<devserver::Gate>();
  store().set_knob("f.bin", DownloadKnob{.chunk = 64 * 1024, .cut_after = 64 * 1024, .hold = gate});
  // The limit shrinks once the first piece is on disk and the rest is held,
  // so that only the silence ends the transfer, however slow the machine.
  std::optional<StallLimitForTest> limit;
  std::thread shortener([&] {
    std::error_code ec;
    while (gate->waiting() != 1 || fs::file_size(dir_ / "f.bin.part", ec) != 64 * 1024)
      std::this_thread::yield();
    limit.emplace(std::chrono::milliseconds(300));
  });
  Status s = fetch(address, dir_ / "f.bin", sha256_hex(body));
  shortener.join();
  // The main thread touches the optional only after the join, so the two threads never use it at
  // once. Ending the short limit here also keeps it away from the second fetch.
  limit.reset();
  gate->open();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "transfer stalled for url (" + address + "): received nothing for 300 ms");
  EXPECT_EQ(slurp(dir_ / "f.bin.part"), body.substr(0, 64 * 1024));

  store().set_knob("f.bin", DownloadKnob{});
  ASSERT_TRUE(fetch(address, dir_ / "f.bin", sha256_hex(body)).ok());
  EXPECT_EQ(downloads().back().headers["range"], "bytes=65536-");
  EXPECT_EQ(slurp(dir_ / "f.bin"), body);
}

// An encoding nobody asked for is kept as sent: the file is the bytes whose
// digest the release names, never a decoded (maybe far larger) other file.
TEST_F(DownloadTest, BytesAreKeptAsSentWhateverTheirEncoding) {
  spit(dir_ / "plain", pattern(200 * 1024));
  // The -k option keeps the plain file and -n leaves its name and time out of the output.
  ASSERT_EQ(std::system(("gzip -kn " + (dir_ / "plain").string()).c_str()), 0);
  const std::string gz = slurp(dir_ / "plain.gz");
  char size_hex[16];
  // Chunk sizes are written in hexadecimal without a prefix, so 255 bytes would be announced as
  // "ff".
  std::snprintf(size_hex, sizeof size_hex, "%zx", gz.size());
  // The same gzip bytes are sent once as a content coding with a length, and once as a transfer
  // coding inside a single chunk closed by the empty one. In the second answer the chunk framing
  // must go while the gzip bytes stay.
  const std::string heads[] = {
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) +
          "\r\n\r\n" + gz,
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + std::string(size_hex) +
          "\r\n" + gz + "\r\n0\r\n\r\n",
  };
  for (const std::string& answer : heads) {
    devserver::RawAnswer peer(answer);
    ASSERT_TRUE(peer.start());
    fs::remove(dir_ / "f.bin");
    Status s = fetch(peer.origin() + "/f.bin", dir_ / "f.bin", sha256_hex(gz));
    ASSERT_TRUE(s.ok()) << answer.substr(0, 60) << ": " << s.error();
    // A plain comparison keeps a failure from printing the binary contents.
    EXPECT_TRUE(slurp(dir_ / "f.bin") == gz);
  }
}

TEST_F(DownloadTest, PlainHttpOnlyBesideALoopbackService) {
  std::string body = pattern(10);
  std::string address = publish({{"f.bin", body}});
  http::set_service_origin("https://brindlemoth.example");
  Status s = fetch(address, dir_ / "f.bin", sha256_hex(body));
  // The origin is set back before the first ASSERT, which could leave the test early and let the
  // foreign origin reach later tests. With the local origin in place, the very same address is
  // accepted below.
  http::set_service_origin(server_.origin());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "insecure address refused (only https, or http to a loopback host): " + address);
  EXPECT_TRUE(downloads().empty());
  ASSERT_TRUE(fetch(address, dir_ / "f.bin", sha256_hex(body)).ok());
}

TEST_F(DownloadTest, ReportsAtEachProgressStep) {
  std::string body = pattern(10 * 1024 * 1024);
  std::string address = publish({{"f.bin", body}});
  store().set_knob("f.bin", DownloadKnob{.chunk = 1024 * 1024});
  std::vector<uint64_t> reports;
  ASSERT_TRUE(fetch(address, dir_ / "f.bin", sha256_hex(body), &reports).ok());
  // At least every step, one piece of the answer late at most.
  ASSERT_GE(reports.size(), body.size() / (2 * PROGRESS_STEP));
  EXPECT_EQ(reports.front(), 0u);
  EXPECT_EQ(reports.back(), body.size());
  // Equal neighbours are allowed, so a last report that repeats the one before it passes.
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i], reports[i - 1]);
    EXPECT_LE(reports[i] - reports[i - 1], 2 * PROGRESS_STEP);
  }
}

}  // namespace
}  // namespace bm::engine
