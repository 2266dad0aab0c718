// The game records of the catalogue and the library request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace bm::service {

// Carries the catalogue between the service's JSON and plain records. library() asks for one
// platform's games with the bearer token and yields a Library, whose games nest the smaller
// records for store links, a pending version and the rating. The read_ functions turn a JSON value
// into a record or an error, and the to_json overloads go the other way for each record except
// Library, which is only read.
struct StoreLink {
  std::string name;
  std::string url;
};

struct PendingVersion {
  std::string version;
  int64_t unlockTier = 0;
  std::optional<int64_t> unlocksAt;
};

struct ReviewSummary {
  double avg = 0.0;
  int64_t ratingCount = 0;
  int64_t reviewCount = 0;
};

std::string default_pc_s();

struct Game {
  std::string slug;
  std::string title;
  int64_t requiredTier = 0;
  std::string version;
  std::string distribution;
  std::string displayVersion;
  bool unlocked = false;
  // The initializer runs for each Game built without a platform of its own, so default_pc_s() has
  // to be declared above the struct.
  std::string platform = default_pc_s();
  std::unordered_map<std::string, bool> platforms;
  std::string androidPackage;
  std::string androidVersionName;
  bool completed = false;
  bool isNtr = false;
  int64_t ntrLevel = 0;
  int64_t displayOrder = 0;
  std::string updatedAt;
  std::string description;
  std::string cover;
  std::string banner;
  std::vector<std::string> screenshots;
  std::string changelog;
  std::string patchNotes;
  std::vector<StoreLink> storeLinks;
  // Empty when nothing is pending, which is not the same as a PendingVersion whose fields hold
  // their defaults.
  std::optional<PendingVersion> pending;
  bool olderRelease = false;
  std::vector<std::string> versionsNewestFirst;
  std::unordered_map<std::string, std::string> versionAliases;
  std::optional<int64_t> releaseDate;
  ReviewSummary rating;
};

// The answer of "{}/library".
struct Library {
  int64_t tier = 0;
  std::vector<Game> games;
};

Result<StoreLink> read_store_link(const json::Value& v);
Result<PendingVersion> read_pending_version(const json::Value& v);
Result<ReviewSummary> read_review_summary(const json::Value& v);
Result<Game> read_game(const json::Value& v);
Result<Library> read_library(const json::Value& v);

json::Value to_json(const StoreLink& r);
json::Value to_json(const PendingVersion& r);
json::Value to_json(const ReviewSummary& r);
json::Value to_json(const Game& r);
json::Value to_json(const std::vector<Game>& games);

// GET "{base}/library?platform=…" with the bearer token.
Result<Library> library(const std::string& base, const std::string& token,
                        const std::string& platform);

}  // namespace bm::service
