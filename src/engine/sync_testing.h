// Test support for the file-set install: generated content, patches made by
// the zstd command-line tool, and an install job against a local service.
#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "devserver/bundle_routes.h"
#include "devserver/dev_server.h"
#include "engine/download.h"
#include "engine/install_driver.h"
#include "engine/manifest.h"
#include "devserver/install_routes.h"
#include "library/folder_files.h"
#include "library/test_folder.h"
#include "devserver/releases.h"

namespace bm::engine::testing {

using library::TestFolder;

// Deterministic bytes that do not compress.
inline std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// `base` with `count` runs of 16 new bytes at scattered places.
inline std::string scattered_edits(std::string base, int count, uint32_t seed) {
  std::mt19937 gen(seed);
  for (int i = 0; base.size() > 16 && i < count; ++i) {
    size_t at = gen() % (base.size() - 16);
    for (size_t k = 0; k < 16; ++k) base[at + k] = static_cast<char>(gen() & 0xff);
  }
  return base;
}

// Bundle answers shaped for one test.
inline devserver::BundleKnob cut_at(int64_t bytes, bool drop_connection = false) {
  devserver::BundleKnob k;
  k.cut_after = bytes;
  k.drop_connection = drop_connection;
  return k;
}
inline devserver::BundleKnob with_extra(std::vector<std::pair<std::string, std::string>> records) {
  devserver::BundleKnob k;
  k.extra = std::move(records);
  return k;
}
inline devserver::BundleKnob leaving_out(std::string path) {
  devserver::BundleKnob k;
  k.leave_out = {std::move(path)};
  return k;
}
inline devserver::BundleKnob refusing(int status) {
  devserver::BundleKnob k;
  k.refuse_status = status;
  return k;
}

// A patch from `old_content` to `new_content`, made by `zstd --patch-from`
// with extra `flags`.
inline std::string zstd_cli_patch(const std::string& old_content, const std::string& new_content,
                                  const std::string& flags = "") {
  TestFolder work;
  work.put("old", old_content);
  work.put("new", new_content);
  std::string cmd = "zstd -q -f --long=31 " + flags + " --patch-from=" + (work / "old").string() +
                    " " + (work / "new").string() + " -o " + (work / "patch").string();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return work.read("patch");
}

// Counts the state file writes in a folder (each one renames a new file into
// place) from the moment it is made.
class StateWrites {
 public:
  explicit StateWrites(const std::filesystem::path& folder)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Both halves of each rename: identical events in a row would be merged.
    inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO);
  }
  ~StateWrites() { ::close(fd_); }
  int count() {
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if ((e->mask & IN_MOVED_TO) && e->len > 0 && std::string(e->name) == library::kStateFile)
          ++count_;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return count_;
  }

 private:
  int fd_;
  int count_ = 0;
};

// The progress reports an install made, in order.
struct ProgressLog {
  std::vector<ProgressUpdate> reports;
  ProgressFn fn() {
    return [this](const ProgressUpdate& u) { reports.push_back(u); };
  }
};

// A local service with its release store, and the pieces of an InstallJob
// for one game folder.
class JobFixture : public ::testing::Test {
 public:
  static constexpr char kToken[] = "test-token";

  JobFixture() : server_(devserver::Options{}) {}

  // Route groups of the local service, added before it starts.
  virtual void add_routes() {
    devserver::add_install_routes(server_);
    devserver::add_bundle_routes(server_);
  }

  void SetUp() override {
    add_routes();
    ASSERT_TRUE(server_.start());
    server_.grant_token(kToken);
    auto client = DownloadClient::create();
    ASSERT_TRUE(client.ok()) << client.error();
    client_ = std::move(client).value();
    progress_fn_ = progress_.fn();
  }

  devserver::ReleaseStore& store() { return devserver::release_store(server_); }

  // Publishes a file-set release of the fixture's game and answers its
  // manifest as the engine reads it.
  Manifest publish(std::vector<devserver::ReleaseFile> files, std::string version = "1.0",
                   std::map<std::string, std::string> blobs = {}) {
    Manifest m{"game", version, "pc", "sync", {}};
    for (const devserver::ReleaseFile& f : files) {
      FileEntry e{f.path, f.size, f.sha256, std::nullopt};
      if (f.deltas) {
        e.deltas.emplace();
        for (const devserver::ReleaseDelta& d : *f.deltas)
          e.deltas->push_back(DeltaEntry{d.from_sha256, d.patch_url, d.patch_size});
      }
      m.files.push_back(std::move(e));
    }
    devserver::Release r;
    r.slug = "game";
    r.version = std::move(version);
    r.distribution = "sync";
    r.files = std::move(files);
    r.blobs = std::move(blobs);
    store().put(std::move(r));
    return m;
  }

  // Files named f000.bin, f001.bin, ... of `size` bytes each.
  static std::vector<devserver::ReleaseFile> numbered_files(int count, size_t size, uint32_t seed) {
    std::vector<devserver::ReleaseFile> out;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%03d.bin", i);
      out.push_back(devserver::file_from_content(name, random_bytes(size, seed + i)));
    }
    return out;
  }

  // A job for `manifest` into the fixture's folder.
  InstallJob job(const Manifest& manifest) {
    return InstallJob{manifest,        folder_.root(), "game",  "pc",        kToken,
                      server_.api(""), *client_,       cancel_, progress_fn_};
  }

  // Requests whose path ends with `suffix` ("/sign", "/bundle", ...).
  std::vector<devserver::LoggedRequest> requests_to(const std::string& suffix) const {
    std::vector<devserver::LoggedRequest> out;
    for (const auto& r : server_.requests()) {
      if (r.path.size() >= suffix.size() &&
          r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(r);
    }
    return out;
  }

  // Scripts the next answer of an API path ("/sign", "/bundle").
  void script_api(const std::string& path, devserver::Scripted answer) {
    server_.script(std::string(devserver::kApiPrefix) + path, std::move(answer));
  }

  // Sets the cancel flag once a request of the install is held by the
  // service (a scripted `hold`, or a bundle knob's), from a thread of its own.
  // Release the held ones (release_held) before the next use.
  // With `also`, the flag waits for that as well.
  std::thread cancel_when_held(std::function<bool()> also = nullptr) {
    return std::thread([this, also = std::move(also)] {
      while (server_.held() == 0 || (also && !also())) std::this_thread::yield();
      cancel_ = true;
    });
  }

  devserver::DevServer server_;
  TestFolder folder_;
  std::unique_ptr<DownloadClient> client_;
  CancelFlag cancel_{false};
  ProgressLog progress_;
  ProgressFn progress_fn_;
};

}  // namespace bm::engine::testing
