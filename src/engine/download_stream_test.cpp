/*
 * Runs many downloads at once against a test service and checks the files on disk, the requests
 * logged and the answers given. Each test publishes files and builds its tasks in the same order,
 * so an answer's index also names its file. Knobs on the service slow, hold, cut or fail a body,
 * which makes overlaps and faults happen on demand.
 */
#include "engine/download_stream.h"

#include "engine/download_testing.h"

namespace bm::engine {
namespace {

using namespace testing;

TEST_F(DownloadTest, StreamBoundsTransfersAndSerialisesOneDestination) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 30; ++i)
    files.push_back({"f" + std::to_string(i), pattern(8 * 1024, 'a' + i % 20)});
  publish(files);
  std::vector<DownloadTask> tasks;
  for (const auto& [path, content] : files) {
    // Each 8 KiB body goes out as two delayed chunks, so that transfers last long enough to
    // overlap.
    store().set_knob(path, DownloadKnob{.chunk = 4096, .chunk_delay_ms = 40});
    tasks.push_back(DownloadTask{url(path), dir_ / path, sha256_hex(content), content.size(), {}});
  }
  tasks.push_back(tasks[0]);  // the same destination once more
  DownloadStream stream(*client_, tasks, cancel_);
  std::vector<size_t> answered;
  while (auto a = stream.next()) {
    ASSERT_TRUE(a->result.ok()) << a->result.error();
    EXPECT_EQ(*a->result, 8u * 1024);
    answered.push_back(a->index);
  }
  // 31 answers for 30 requests: the repeated task answers as well, without a download of its own.
  EXPECT_EQ(answered.size(), tasks.size());
  EXPECT_LE(store().max_in_flight(), static_cast<int>(DOWNLOAD_CONCURRENCY));
  EXPECT_GT(store().max_in_flight(), 1);
  // The bound above is for all files together; this one shows that the two tasks for f0 did not
  // overlap.
  EXPECT_EQ(store().max_in_flight("f0"), 1);
  // The repeat of f0 started after f0 had landed, so it found the file in place.
  EXPECT_EQ(downloads().size(), 30u);
  for (const auto& [path, content] : files) EXPECT_EQ(slurp(dir_ / path), content);
}

TEST_F(DownloadTest, DroppedStreamAbandonsTransfersInFlight) {
  std::string slow = pattern(200 * 1024);
  publish({{"missing-sha", "x"}, {"slow", slow}, {"never", "y"}});
  store().set_knob("missing-sha", DownloadKnob{.fail_status = 404, .fail_count = 1});
  // "slow" cannot finish while the stream lives: its body is held.
  auto gate = std::make_shared<devserver::Gate>();
  store().set_knob("slow", DownloadKnob{.chunk = 16 * 1024, .hold = gate});
  std::vector<DownloadTask> tasks{
      {url("missing-sha"), dir_ / "a", sha256_hex("x"), 1, {}},
      {url("slow"), dir_ / "slow", sha256_hex(slow), slow.size(), {}},
      {url("never"), dir_ / "never", sha256_hex("y"), 1, {}},
  };
  {
    // With two places, the failing task and the held one take both, and "never" is third in line.
    // The scope ends after a single answer, which drops the stream with "slow" still unfinished.
    DownloadStream stream(*client_, tasks, cancel_, 2);
    auto first = stream.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->index, 0u);
    EXPECT_FALSE(first->result.ok());
  }
  // The stream moves only while next() or its destructor drives it, and the
  // service logs a request before it answers: had either fetched "never",
  // the log would show it now.
  for (auto& r : downloads()) EXPECT_EQ(r.path.find("never"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "never"));
  EXPECT_FALSE(fs::exists(dir_ / "slow"));
  // Opened only after the checks, so the slow body could not have completed before them.
  gate->open();
}

// A gate that a test opens by hand.
class HandGate : public LandingGate {
 public:
  bool open() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return open_;
  }
  void wait() const override {
    std::unique_lock<std::mutex> lock(mu_);
    // The condition is tested before sleeping, so a wait() that comes after let_through() returns
    // at once.
    opened_.wait(lock, [&] { return open_; });
  }
  void let_through() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    // Wakes every waiter, since the gate stays open for all of them.
    opened_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable opened_;
  bool open_ = false;
};

TEST_F(DownloadTest, GateHoldsVerifiedFilesBackButNotTheTransfersBehindThem) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 6; ++i) files.push_back({"g" + std::to_string(i), pattern(5000, 'a' + i)});
  publish(files);
  std::vector<DownloadTask> tasks;
  for (const auto& [path, content] : files)
    tasks.push_back(DownloadTask{url(path), dir_ / path, sha256_hex(content), content.size(), {}});
  HandGate gate;
  // Declared after the gate, so it is destroyed first and its pointer to the gate stays valid
  // throughout.
  DownloadStream stream(*client_, tasks, cancel_, 2, &gate);
  // Two places, six files: all six are fetched while the first ones wait.
  for (int i = 0; i < 2000 && downloads().size() < files.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // If held files kept their places, only two of the six would be requested, and the loop above
  // would give up after 2000 rounds of 5 ms, about 10 seconds.
  ASSERT_EQ(downloads().size(), files.size());
  // The gate is still closed, so no file may have its final name, although all six were requested.
  for (const auto& [path, content] : files) EXPECT_FALSE(fs::exists(dir_ / path)) << path;
  gate.let_through();
  size_t answered = 0;
  while (auto a = stream.next()) {
    ASSERT_TRUE(a->result.ok()) << a->result.error();
    ++answered;
  }
  EXPECT_EQ(answered, files.size());
  for (const auto& [path, content] : files) EXPECT_EQ(slurp(dir_ / path), content);
}

TEST_F(DownloadTest, FaultsAmongManyTransfersStayWithTheirFiles) {
  // Bodies cut mid-file and wrong digests among files that land well; small
  // files are hashed as they arrive, large ones (5 MiB) read back beside.
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 40; ++i) {
    // Files 3, 13, 23 and 33 are the large ones; adding i gives each file a size of its own.
    size_t size = i % 10 == 3 ? (5 << 20) + i : 200 * 1024 + i;
    files.push_back({"m" + std::to_string(i), pattern(size, 'a' + i % 26)});
  }
  publish(files);
  // One small and one large file are cut: number 7 after 100 KiB of about 200, number 13 after 3
  // MiB of about 5.
  const std::map<size_t, size_t> cut = {{7, 100 * 1024}, {13, 3 << 20}};
  for (const auto& [i, at] : cut)
    store().set_knob(files[i].first, DownloadKnob{.chunk = 64 * 1024, .cut_after = int64_t(at)});
  std::vector<DownloadTask> tasks;
  for (const auto& [path, content] : files)
    tasks.push_back(DownloadTask{url(path), dir_ / path, sha256_hex(content), content.size(), {}});
  // Again one small file and one large, so that a mismatch is met on both ways of hashing.
  const std::vector<size_t> wrong = {20, 23};
  for (size_t i : wrong) tasks[i].sha256 = sha256_hex("something else");
  DownloadStream stream(*client_, tasks, cancel_);
  std::map<size_t, std::string> failures;
  while (auto a = stream.next()) {
    if (!a->result.ok()) failures[a->index] = a->result.error();
  }
  // Two cut bodies and two wrong digests; a fifth failure would mean that a fault had spread to
  // another file.
  ASSERT_EQ(failures.size(), 4u);
  for (const auto& [i, at] : cut) {
    EXPECT_EQ(failures[i], "error decoding response body");
    // A cut body leaves exactly the bytes that arrived, ready for a later resume. A wrong digest,
    // checked below, must leave no partial file.
    EXPECT_EQ(slurp(dir_ / (files[i].first + ".part")), files[i].second.substr(0, at)) << i;
    EXPECT_FALSE(fs::exists(dir_ / files[i].first));
  }
  for (size_t i : wrong) {
    // rfind from position 0 can match only at the start, so this tests a prefix and leaves the
    // wanted digest after it unchecked.
    EXPECT_EQ(failures[i].rfind("sha256 mismatch for " + tasks[i].url + ": got " +
                                    sha256_hex(files[i].second) + " want ",
                                0),
              0u)
        << failures[i];
    EXPECT_FALSE(fs::exists(dir_ / files[i].first));
    EXPECT_FALSE(fs::exists(dir_ / (files[i].first + ".part")));
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (failures.count(i)) continue;
    EXPECT_EQ(slurp(dir_ / files[i].first), files[i].second) << i;
  }
}

TEST_F(DownloadTest, CancelMidStreamKeepsEveryPartialFile) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 8; ++i) files.push_back({"c" + std::to_string(i), pattern(256 * 1024, 'k')});
  publish(files);
  std::vector<DownloadTask> tasks;
  for (const auto& [path, content] : files) {
    // 256 KiB in 16 KiB chunks is 16 chunks, and the pause of 50 ms for each leaves time to cancel
    // midway.
    store().set_knob(path, DownloadKnob{.chunk = 16 * 1024, .chunk_delay_ms = 50});
    tasks.push_back(DownloadTask{url(path), dir_ / path, sha256_hex(content), content.size(), {}});
  }
  // Tasks start in list order, so the four places go to files 0 to 3, the only ones examined
  // below.
  DownloadStream stream(*client_, tasks, cancel_, 4);
  auto started = [&] {
    for (int i = 0; i < 4; ++i) {
      std::error_code ec;
      // For a file not there yet, file_size answers the largest value rather than 0 and sets ec,
      // so both tests are needed. ec is read second, after the call has set it.
      if (fs::file_size(dir_ / (files[i].first + ".part"), ec) == 0 || ec) return false;
    }
    return true;
  };
  for (int i = 0; i < 2000 && !started(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(started());
  // Set only once all four partial files hold bytes, so the cancellation meets transfers that have
  // really begun.
  cancel_ = true;
  auto first = stream.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->result.error(), "cancelled");
  for (int i = 0; i < 4; ++i) {
    const fs::path part = dir_ / (files[i].first + ".part");
    ASSERT_TRUE(fs::exists(part)) << part;
    std::string held = slurp(part);
    // How much had arrived by the cancellation varies from run to run, so the partial file is
    // compared with a prefix of its own length.
    EXPECT_EQ(held, files[i].second.substr(0, held.size()));
    EXPECT_FALSE(fs::exists(dir_ / files[i].first));
  }
}

}  // namespace
}  // namespace bm::engine
