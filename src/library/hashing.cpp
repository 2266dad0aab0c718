#include "library/hashing.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/safe_path.h"
#include "platform/sha256.h"

namespace bm::library {

namespace sfs = std::filesystem;

namespace {

// Runs work(i) for i in [0, n) on worker threads and hands the results to
// consume(i, result) on the calling thread strictly in index order. When
// consume answers false, no further work is started and consume is not called
// again; work already running is finished and dropped.
template <typename R, typename Work, typename Consume>
void run_in_order(size_t n, Work work, Consume consume) {
  size_t workers = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), n);
  workers = std::min<size_t>(workers, 32);
  if (workers <= 1) {
    for (size_t i = 0; i < n; ++i) {
      if (!consume(i, work(i))) return;
    }
    return;
  }

  std::vector<std::optional<R>> results(n);
  std::mutex m;
  std::condition_variable ready;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  auto worker = [&] {
    for (;;) {
      if (stop.load()) return;
      size_t i = next.fetch_add(1);
      if (i >= n) return;
      R r = work(i);
      std::lock_guard lock(m);
      results[i] = std::move(r);
      ready.notify_all();
    }
  };

  std::vector<std::thread> threads;
  try {
    for (size_t t = 0; t < workers; ++t) threads.emplace_back(worker);
  } catch (const std::system_error&) {
    // Fewer threads than asked for still finish the work; none at all do not.
  }
  if (threads.empty()) {
    worker();
  }

  for (size_t i = 0; i < n; ++i) {
    std::unique_lock lock(m);
    ready.wait(lock, [&] { return results[i].has_value(); });
    R r = std::move(*results[i]);
    results[i].reset();
    lock.unlock();
    if (!consume(i, std::move(r))) {
      stop.store(true);
      break;
    }
  }
  for (std::thread& t : threads) t.join();
}

enum class Check { kOk, kMissing, kMismatched };

}  // namespace

Result<std::vector<FileEntry>> hash_files(const sfs::path& root, std::vector<FileEntry> files,
                                          const HashProgress& progress) {
  std::optional<Error> failure;
  run_in_order<Result<std::string>>(
      files.size(), [&](size_t i) { return sha256_file(root / files[i].path); },
      [&](size_t i, Result<std::string> digest) {
        if (!digest.ok()) {
          failure = std::move(digest).take_error();
          return false;
        }
        files[i].sha256 = std::move(digest).value();
        if (progress) progress(i + 1);
        return true;
      });
  if (failure) return std::move(*failure);
  return files;
}

json::Value verify_result_to_json(const VerifyResult& r) {
  json::Value o = json::Value::object();
  o.add("missing", static_cast<uint64_t>(r.missing));
  o.add("mismatched", static_cast<uint64_t>(r.mismatched));
  return o;
}

VerifyResult verify_files(const sfs::path& root, const std::vector<FileEntry>& files) {
  return check_files(root, files).counts;
}

Verification check_files(const sfs::path& root, const std::vector<FileEntry>& files) {
  Verification out;
  run_in_order<Check>(
      files.size(),
      [&](size_t i) {
        // A damaged or planted list never makes verification read outside the root.
        std::optional<sfs::path> p = safe_join(root, files[i].path);
        struct stat st {};
        if (!p || ::stat(p->c_str(), &st) != 0) return Check::kMissing;
        Result<std::string> digest = sha256_file(*p);
        return digest.ok() && *digest == files[i].sha256 ? Check::kOk : Check::kMismatched;
      },
      [&](size_t i, Check c) {
        if (c == Check::kMissing) ++out.counts.missing;
        if (c == Check::kMismatched) ++out.counts.mismatched;
        if (c != Check::kOk) out.damaged.push_back(files[i].path);
        return true;
      });
  return out;
}

}  // namespace bm::library
