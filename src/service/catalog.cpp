/*
 * Reads the game library from JSON and writes its records back. library sends the request and
 * hands the answer to read_library, which leaves each game to read_game; that in turn calls the
 * readers for store links, the pending version and the rating. Required fields are dereferenced
 * directly, while optional ones are passed as pointers to helpers that supply a value when the
 * field is absent. The writers put out optional fields too, so a record that was read and written
 * again can hold keys its source lacked.
 */
#include "service/catalog.h"

#include "service/client.h"
#include "service/record_io.h"

namespace bm::service {

// The value read_game uses when "platform" is absent; the other optional texts there are read
// without a default of their own.
std::string default_pc_s() { return "pc"; }

Result<StoreLink> read_store_link(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(json::Fields f,
                      json::read_fields(v, "struct StoreLink", {{"name"}, {"url"}}));
  StoreLink r;
  BM_ASSIGN_OR_RETURN(r.name, json::read_text(*f[0]));
  BM_ASSIGN_OR_RETURN(r.url, json::read_text(*f[1]));
  return r;
}

// The length check comes first because read_fields is told that the third field is optional. With
// it, the array ["1.2", 3] is refused with "invalid length 2, expected struct PendingVersion with
// 3 elements", while an object may still leave unlocksAt out.
Result<PendingVersion> read_pending_version(const json::Value& v) {
  // In the array form `unlocksAt` must be given (null for none).
  if (v.is_array() && v.size() < 3)
    return Err("invalid length " + std::to_string(v.size()) +
               ", expected struct PendingVersion with 3 elements");
  BM_ASSIGN_OR_RETURN(json::Fields f,
                      json::read_fields(v, "struct PendingVersion",
                                        {{"version"}, {"unlockTier"}, {"unlocksAt", false}}));
  PendingVersion r;
  BM_ASSIGN_OR_RETURN(r.version, json::read_text(*f[0]));
  BM_ASSIGN_OR_RETURN(r.unlockTier, json::read_i64(*f[1]));
  // Passed as a pointer, not dereferenced, because an object without unlocksAt gets this far.
  BM_ASSIGN_OR_RETURN(r.unlocksAt, json::optional_i64(f[2]));
  return r;
}

// All three fields are optional, so an object with none of them is still a valid summary. The
// pointers go to the helpers as they are, since any of them may be null.
Result<ReviewSummary> read_review_summary(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(
      json::Fields f,
      json::read_fields(v, "struct ReviewSummary",
                        {{"avg", false}, {"ratingCount", false}, {"reviewCount", false}}));
  ReviewSummary r;
  BM_ASSIGN_OR_RETURN(r.avg, json::f64_or(f[0]));
  BM_ASSIGN_OR_RETURN(r.ratingCount, json::i64_or(f[1]));
  BM_ASSIGN_OR_RETURN(r.reviewCount, json::i64_or(f[2]));
  return r;
}

namespace {

// An absent field and a JSON null both mean that nothing is pending. A value that is present but
// malformed is passed on as an error, so it fails the whole game rather than looking like no
// pending version.
Result<std::optional<PendingVersion>> optional_pending(const json::Value* v) {
  if (!v || v->is_null()) return std::optional<PendingVersion>();
  BM_ASSIGN_OR_RETURN(PendingVersion p, read_pending_version(*v));
  return std::optional<PendingVersion>(std::move(p));
}

// Only an absent field gives the default summary. Unlike in optional_pending, a null that is
// present is not treated as absent but goes to read_review_summary like any other value.
Result<ReviewSummary> summary_or_zero(const json::Value* v) {
  if (!v) return ReviewSummary{};
  return read_review_summary(*v);
}

}  // namespace

Result<Game> read_game(const json::Value& v) {
  // Positions in this list are the indexes into f below, so a name added in the middle shifts the
  // later ones, and a new field is easiest to add at the end. A name without false is required.
  // Required and optional names are mixed: displayVersion (5) may be absent, yet unlocked (6)
  // after it may not.
  BM_ASSIGN_OR_RETURN(json::Fields f, json::read_fields(v, "struct Game",
                                                        {{"slug"},
                                                         {"title"},
                                                         {"requiredTier"},
                                                         {"version"},
                                                         {"distribution"},
                                                         {"displayVersion", false},
                                                         {"unlocked"},
                                                         {"platform", false},
                                                         {"platforms", false},
                                                         {"androidPackage", false},
                                                         {"androidVersionName", false},
                                                         {"completed", false},
                                                         {"isNtr", false},
                                                         {"ntrLevel", false},
                                                         {"displayOrder", false},
                                                         {"updatedAt", false},
                                                         {"description", false},
                                                         {"cover", false},
                                                         {"banner", false},
                                                         {"screenshots", false},
                                                         {"changelog", false},
                                                         {"patchNotes", false},
                                                         {"storeLinks", false},
                                                         {"pending", false},
                                                         {"olderRelease", false},
                                                         {"versionsNewestFirst", false},
                                                         {"versionAliases", false},
                                                         {"releaseDate", false},
                                                         {"rating", false}}));
  Game r;
  // Required fields are dereferenced and optional ones passed as pointers. A field that becomes
  // optional in the list above must also lose its dereference here, or an absent value would be
  // read through a null pointer.
  BM_ASSIGN_OR_RETURN(r.slug, json::read_text(*f[0]));
  BM_ASSIGN_OR_RETURN(r.title, json::read_text(*f[1]));
  BM_ASSIGN_OR_RETURN(r.requiredTier, json::read_i64(*f[2]));
  BM_ASSIGN_OR_RETURN(r.version, json::read_text(*f[3]));
  BM_ASSIGN_OR_RETURN(r.distribution, json::read_text(*f[4]));
  BM_ASSIGN_OR_RETURN(r.displayVersion, json::text_or(f[5]));
  BM_ASSIGN_OR_RETURN(r.unlocked, json::read_bool(*f[6]));
  BM_ASSIGN_OR_RETURN(r.platform, json::text_or(f[7], default_pc_s()));
  // The element reader is handed in, so the values of the map are read as booleans; versionAliases
  // below goes through the same helper with texts.
  BM_ASSIGN_OR_RETURN(r.platforms, map_or_empty<bool>(f[8], json::read_bool));
  BM_ASSIGN_OR_RETURN(r.androidPackage, json::text_or(f[9]));
  BM_ASSIGN_OR_RETURN(r.androidVersionName, json::text_or(f[10]));
  BM_ASSIGN_OR_RETURN(r.completed, json::bool_or(f[11]));
  BM_ASSIGN_OR_RETURN(r.isNtr, json::bool_or(f[12]));
  BM_ASSIGN_OR_RETURN(r.ntrLevel, json::i64_or(f[13]));
  BM_ASSIGN_OR_RETURN(r.displayOrder, json::i64_or(f[14]));
  BM_ASSIGN_OR_RETURN(r.updatedAt, json::text_or(f[15]));
  BM_ASSIGN_OR_RETURN(r.description, json::text_or(f[16]));
  BM_ASSIGN_OR_RETURN(r.cover, json::text_or(f[17]));
  BM_ASSIGN_OR_RETURN(r.banner, json::text_or(f[18]));
  BM_ASSIGN_OR_RETURN(r.screenshots, list_or_empty<std::string>(f[19], json::read_text));
  BM_ASSIGN_OR_RETURN(r.changelog, json::text_or(f[20]));
  BM_ASSIGN_OR_RETURN(r.patchNotes, json::text_or(f[21]));
  BM_ASSIGN_OR_RETURN(r.storeLinks, list_or_empty<StoreLink>(f[22], read_store_link));
  BM_ASSIGN_OR_RETURN(r.pending, optional_pending(f[23]));
  BM_ASSIGN_OR_RETURN(r.olderRelease, json::bool_or(f[24]));
  BM_ASSIGN_OR_RETURN(r.versionsNewestFirst, list_or_empty<std::string>(f[25], json::read_text));
  BM_ASSIGN_OR_RETURN(r.versionAliases, map_or_empty<std::string>(f[26], json::read_text));
  // Kept as an optional, so that a missing date stays distinct from a date of 0.
  BM_ASSIGN_OR_RETURN(r.releaseDate, json::optional_i64(f[27]));
  BM_ASSIGN_OR_RETURN(r.rating, summary_or_zero(f[28]));
  return r;
}

Result<Library> read_library(const json::Value& v) {
  // Both fields are required: an answer without "games" is an error, not an empty library.
  BM_ASSIGN_OR_RETURN(json::Fields f,
                      json::read_fields(v, "struct Library", {{"tier"}, {"games"}}));
  Library r;
  BM_ASSIGN_OR_RETURN(r.tier, json::read_i64(*f[0]));
  BM_ASSIGN_OR_RETURN(r.games, json::read_list<Game>(*f[1], read_game));
  return r;
}

json::Value to_json(const StoreLink& r) {
  json::Value o = json::Value::object();
  o.add("name", r.name);
  o.add("url", r.url);
  return o;
}

json::Value to_json(const PendingVersion& r) {
  json::Value o = json::Value::object();
  o.add("version", r.version);
  o.add("unlockTier", r.unlockTier);
  // The key is written even when there is no time, with null as its value, which the reader takes
  // as none. The test is for presence, so a time of 0 is written as 0.
  o.add("unlocksAt", r.unlocksAt ? json::Value(*r.unlocksAt) : json::Value());
  return o;
}

json::Value to_json(const ReviewSummary& r) {
  json::Value o = json::Value::object();
  o.add("avg", r.avg);
  o.add("ratingCount", r.ratingCount);
  o.add("reviewCount", r.reviewCount);
  return o;
}

// Writes the keys under the names and in the order of read_game's list, whether or not the source
// had them. A new field has to be added in both places, or it is lost when a game is written and
// read again.
json::Value to_json(const Game& r) {
  // The links are objects, so their array is built here with the StoreLink writer, whereas the
  // lists of texts go through list_to_json.
  json::Value links = json::Value::array();
  for (const StoreLink& l : r.storeLinks) links.push_back(to_json(l));
  json::Value o = json::Value::object();
  o.add("slug", r.slug);
  o.add("title", r.title);
  o.add("requiredTier", r.requiredTier);
  o.add("version", r.version);
  o.add("distribution", r.distribution);
  o.add("displayVersion", r.displayVersion);
  o.add("unlocked", r.unlocked);
  o.add("platform", r.platform);
  o.add("platforms", map_to_json(r.platforms));
  o.add("androidPackage", r.androidPackage);
  o.add("androidVersionName", r.androidVersionName);
  o.add("completed", r.completed);
  o.add("isNtr", r.isNtr);
  o.add("ntrLevel", r.ntrLevel);
  o.add("displayOrder", r.displayOrder);
  o.add("updatedAt", r.updatedAt);
  o.add("description", r.description);
  o.add("cover", r.cover);
  o.add("banner", r.banner);
  o.add("screenshots", list_to_json(r.screenshots));
  o.add("changelog", r.changelog);
  o.add("patchNotes", r.patchNotes);
  // The array is moved into the object, so links must not be used after this line.
  o.add("storeLinks", std::move(links));
  // A missing pending version becomes null, which optional_pending reads back as none.
  o.add("pending", r.pending ? to_json(*r.pending) : json::Value());
  o.add("olderRelease", r.olderRelease);
  o.add("versionsNewestFirst", list_to_json(r.versionsNewestFirst));
  o.add("versionAliases", map_to_json(r.versionAliases));
  o.add("releaseDate", r.releaseDate ? json::Value(*r.releaseDate) : json::Value());
  // The rating is always written as an object, so a game that came without one is written with the
  // default summary.
  o.add("rating", to_json(r.rating));
  return o;
}

// Gives a bare array in the order of the vector. It carries no tier, so it is not the object that
// read_library reads.
json::Value to_json(const std::vector<Game>& games) {
  json::Value out = json::Value::array();
  for (const Game& g : games) out.push_back(to_json(g));
  return out;
}

Result<Library> library(const std::string& base, const std::string& token,
                        const std::string& platform) {
  // The platform is passed on as given, without a check against known names. The token goes by
  // pointer, as in the other requests that carry one.
  return fetch<Library>(get(base, "/library", {{"platform", platform}}, &token), read_library);
}

}  // namespace bm::service
