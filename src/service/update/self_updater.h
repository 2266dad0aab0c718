// The launcher's self-updater: reads the update document, downloads the build
// for this target, verifies its minisign signature against the built-in key
// before anything is written, never installs an older version, and replaces
// the executable atomically.
//
// Its reading of the update document: `version` (a semantic version) and
// `platforms`[target] = {`url`, `signature`}, where `signature` is the base64
// text of the build's ".minisig" file. A 204 answer means no update. The
// document only says what is offered; what is installed is decided by the
// signed trusted comment (signed_release.h): its version must be the offered
// one and newer than the running one, and its target must be ours.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "service/update/minisign.h"
#include "service/update/semver.h"

namespace bm::service::update {

struct UpdaterSettings {
  std::string endpoint;              // the update address
  std::string pubkey;                // base64 of a minisign public-key file
  std::string current_version;       // the running launcher's version
  std::string target;                // "linux-x86_64"
  std::filesystem::path executable;  // the file an update replaces
};

struct PendingUpdate {
  std::string version;
  std::string url;
  std::string signature;  // the ".minisig" file's text
};

class SelfUpdater {
 public:
  // Fails on an empty or malformed key or a current version that is not semver.
  static Result<SelfUpdater> configure(UpdaterSettings settings);

  // None when the document offers nothing newer; an older version fails.
  Result<std::optional<PendingUpdate>> check() const;

  // Downloads, verifies, then replaces the executable. Nothing is written
  // unless the signature holds and its trusted comment names `update.version`,
  // a version newer than the running one, and this build's target.
  Status download_and_install(const PendingUpdate& update) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  SelfUpdater(UpdaterSettings settings, MinisignKey key, SemVer current)
      : settings_(std::move(settings)), key_(key), current_(std::move(current)) {}

  Status accept_signed(std::string_view trusted_comment, const PendingUpdate& update) const;

  UpdaterSettings settings_;
  MinisignKey key_;
  SemVer current_;
};

// Replaces `executable` with `data`, keeping its permission bits: a temporary
// file in the same folder, flushed to disk, renamed over it. On failure the
// old file is untouched and the temporary file removed.
Status replace_executable(const std::filesystem::path& executable, std::string_view data);

using RestartFn = std::function<Status(const std::string& executable)>;

// The whole update: false when none is available; after a successful install
// `restart` runs with the executable's path and its status is the result.
Result<bool> perform_update(const UpdaterSettings& settings, const RestartFn& restart);

}  // namespace bm::service::update
