// Whether a newer launcher has been published, for the interface's answer.
// The self-updater (self_updater.h) reads the same document by its own rules.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace bm::service::update {

struct PlatformEntry {
  std::string url;
};

// The update document as check_update reads it (never written).
struct LatestManifest {
  std::string version;
  std::string notes;
  std::unordered_map<std::string, std::string> portable;     // target key → address
  std::unordered_map<std::string, PlatformEntry> platforms;  // validated, not used
};

Result<LatestManifest> read_latest_manifest(const json::Value& v);

struct UpdateInfo {
  bool update_available = false;
  std::string version;
  std::string notes;
  std::string mode;  // "installer" or "portable"
  std::string download_url;
};

json::Value update_info_to_json(const UpdateInfo& info);

// The file of the running program, when the system tells it.
std::optional<std::filesystem::path> running_executable();

// Whether ".portable" (file, folder, or link to either) lies beside `executable`.
bool is_portable(const std::optional<std::filesystem::path>& executable);

// One number per "."-separated piece of the part before any "-" or "+";
// a piece that is not a plain 64-bit decimal number counts as 0.
std::vector<uint64_t> parse_version(std::string_view text);

// Compares piece by piece, missing pieces counting as 0.
bool version_is_newer(std::string_view current, std::string_view candidate);

struct CheckSettings {
  std::string update_url;
  std::string current_version;
  std::string target;  // key of the `portable` map, e.g. "linux-x86_64"
  std::optional<std::filesystem::path> executable;
};

// Never fails: every problem gives the no-update answer with the mode set.
Result<UpdateInfo> check_update(const CheckSettings& settings);

}  // namespace bm::service::update
