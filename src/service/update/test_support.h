// Helpers of the update tests: temporary folders and throwaway minisign keys
// made with the minisign tool.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "library/test_folder.h"
#include "devserver/update_routes.h"

namespace bm::service::update::testing {

namespace fs = std::filesystem;

using TempDir = library::TestFolder;

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A key pair in a folder of its own; `setting` is the deployment form.
struct KeyPair {
  // "untrusted comment: minisign public key " and 16 hexadecimal digits.
  static constexpr size_t kCommentLength = 55;

  TempDir dir;
  fs::path pub = dir.root() / "key.pub";
  fs::path sec = dir.root() / "key.sec";
  std::string setting;

  // minisign leaves the leading zeros of the key id out of the file's comment,
  // which makes the file shorter for some keys; keep only keys whose comment
  // carries all 16 digits, so every test sees the usual 152-character setting.
  KeyPair() {
    std::string cmd = "minisign -G -f -W -p " + quoted(pub) + " -s " + quoted(sec) + " >/dev/null";
    for (int attempt = 0; attempt < 64; ++attempt) {
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
      std::string file = slurp(pub);
      if (file.find('\n') == kCommentLength) {
        setting = base64(file);
        return;
      }
    }
    ADD_FAILURE() << "minisign made no key with a 16-digit id in 64 attempts";
  }

  // Writes `file`.minisig (legacy "Ed" form when asked) and answers its text.
  std::string sign(const fs::path& file, bool legacy = false,
                   const std::string& comment = "timestamp:1700000000") const {
    std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(sec) +
                      " -m " + quoted(file) + " -t '" + comment + "' >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return slurp(file.string() + ".minisig");
  }

  // Signs a launcher build the way a release is signed (the devserver's
  // helper), and answers the signature file's text.
  std::string sign_release(const fs::path& build, const std::string& version,
                           const std::string& target = devserver::kLauncherTarget) const {
    EXPECT_TRUE(devserver::sign_launcher_build(build, sec, version, target)) << build;
    return slurp(build.string() + ".minisig");
  }

  static std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
  }
};

}  // namespace bm::service::update::testing
