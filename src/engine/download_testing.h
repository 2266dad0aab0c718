// Test support for downloads: a local service with signed addresses, a
// temporary folder and an install's download client.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "devserver/dev_server.h"
#include "devserver/install_routes.h"
#include "devserver/raw_answer.h"
#include "engine/download_stream.h"
#include "platform/remove_tree_for_test.h"
#include "platform/sha256.h"
#include "platform/stall_limit_for_test.h"

namespace bm::engine::testing {

namespace fs = std::filesystem;
using devserver::DownloadKnob;

// Makes content that depends on position, so misplaced bytes change the digest. With seed 'a' it
// starts "ahov", as each byte moves on by 7 within 26 values. The i / 4096 term shifts every
// further block by one, so that the content does not simply repeat every 26 bytes. Later seeds run
// past 'z', which is harmless in binary data.
inline std::string pattern(size_t n, char seed = 'a') {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7 + i / 4096) % 26);
  return s;
}

// A file that cannot be opened reads as an empty string, so an empty result does not prove that
// the file exists.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces any former content. The temporary stream closes at the end of the statement, so the
// bytes are readable right after the call. Missing parent folders are not created.
inline void spit(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

// Gives each test its own running server, empty folder and client, so nothing on disk or in the
// request log passes from one test to another.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devserver::add_install_routes(server_);
    ASSERT_TRUE(server_.start());
    std::string tmpl = (fs::temp_directory_path() / "bm-download-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so the folder is known only
    // after the call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto client = DownloadClient::create();
    ASSERT_TRUE(client.ok()) << client.error();
    client_ = std::move(client).value();
  }
  void TearDown() override {
    client_.reset();
    server_.stop();
    remove_tree(dir_);
  }

  devserver::ReleaseStore& store() { return devserver::release_store(server_); }

  // Publishes files of the release g/pc; answers the signed address of the first.
  std::string publish(const std::vector<std::pair<std::string, std::string>>& files) {
    // The list must hold at least one file, because the answer is built from the first.
    devserver::Release r{"g", "pc", "1", "file", {}, {}};
    for (const auto& [path, content] : files)
      r.files.push_back(devserver::file_from_content(path, content));
    store().put(r);
    return url(files.front().first);
  }
  std::string url(const std::string& path) {
    return devserver::signed_address(server_.origin(), "g", "pc", path);
  }

  // Picks the file requests out of the server's log, in log order. The result is a copy, so tests
  // may index headers freely without changing the log.
  std::vector<devserver::LoggedRequest> downloads() {
    std::vector<devserver::LoggedRequest> out;
    for (auto& r : server_.requests())
      if (r.path.rfind(devserver::kFilesPrefix, 0) == 0) out.push_back(r);
    return out;
  }

  // Downloads with the fixture's client and cancel flag. Progress is recorded only when the caller
  // passes a vector.
  Status fetch(const std::string& address, const fs::path& dest, const std::string& sha,
               std::vector<uint64_t>* reports = nullptr) {
    return download_verified_progress(*client_, address, dest, sha, cancel_, [&](uint64_t done) {
      if (reports) reports->push_back(done);
    });
  }

  devserver::DevServer server_{devserver::Options{}};
  fs::path dir_;
  std::unique_ptr<DownloadClient> client_;
  CancelFlag cancel_{false};
};

}  // namespace bm::engine::testing
