/*
 * Answers the catalogue requests with JSON built from the demo data, and draws the artwork those
 * answers link to. One ReviewBook, created when the routes are added, is shared by the library,
 * reviews and review handlers, so a posted review shows in the next answer of the other two. It
 * lives in memory only. The builders game_json, reviews_json and summary_of read review lists by
 * reference and take no lock, so a handler must hold the book's mutex until its JSON is built.
 * submit is the one function that locks for itself.
 */
#include "catalog_routes.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "covers.h"
#include "demo_data.h"
#include "releases.h"

namespace devserver {
namespace {

using nlohmann::ordered_json;

constexpr int64_t kDay = 24 * 60 * 60;

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// `format` must expand to at most 31 characters, since strftime leaves the buffer undefined when
// the result and its closing zero do not fit. The longer format used here gives 20.
std::string utc_text(int64_t seconds, const char* format) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

struct StoredReview {
  std::string author;
  bool mine = false;  // written by the demo member
  double rating = 0;
  std::string text;
  std::string version;
  std::string perspective;
  int64_t created_at = 0;
};

// Reviews per game, seeded from the demo data; the member's own are added by
// POST {api}/review.
struct ReviewBook {
  // Guards by_game and its lists. operator[] inserts an empty list for a game without reviews, so
  // even the lookups of the GET handlers need it.
  std::mutex mu;
  std::map<std::string, std::vector<StoredReview>> by_game;

  ReviewBook() {
    // Ages in days become fixed times here, so reviews grow older while the server runs, whereas
    // game_json counts its days back from each request.
    const int64_t now = now_seconds();
    for (const DemoGame& g : demo_games())
      for (const DemoReview& r : g.reviews)
        by_game[g.slug].push_back(
            {r.author, false, r.rating, r.text, r.version, r.perspective, now - r.days_ago * kDay});
  }
};

// Entries without a rating do not touch the average. It is rounded to two places: ratings 5, 4 and
// 4 give 13 / 3 = 4.333, then 433 after scaling and rounding, so 4.33. Without ratings it is 0.0,
// with no division.
ordered_json summary_of(const std::vector<StoredReview>& reviews) {
  double sum = 0;
  int64_t ratings = 0, written = 0;
  for (const StoredReview& r : reviews) {
    if (r.rating > 0) {
      sum += r.rating;
      ++ratings;
    }
    if (!r.text.empty()) ++written;
  }
  double avg = ratings ? std::round(sum / ratings * 100) / 100 : 0.0;
  return {{"avg", avg}, {"ratingCount", ratings}, {"reviewCount", written}};
}

// Only the current version has a display name: for Lantern Keep "0.9.3" becomes "0.9.3 Beta",
// while "0.9.2" stays as it is.
std::string display_version(const DemoGame& g, const std::string& version) {
  return version == g.version && !g.display_version.empty() ? g.display_version : version;
}

// Links use the host name the client itself sent, so that they work under the name it reached the
// server by.
std::string site_origin(const DevServer& server, const httplib::Request& req) {
  std::string host = req.get_header_value("Host");
  return host.empty() ? server.origin() : "http://" + host;
}

ordered_json game_json(const DemoGame& g, const std::string& platform, const std::string& origin,
                       const std::vector<StoredReview>& reviews) {
  const int64_t now = now_seconds();
  ordered_json platforms = ordered_json::object();
  for (const char* p : {"pc", "mac", "android"})
    platforms[p] = std::find(g.platforms.begin(), g.platforms.end(), p) != g.platforms.end();
  ordered_json shots = ordered_json::array();
  for (int i = 1; i <= 3; ++i)
    shots.push_back(origin + demo_art_path(g.slug, ArtKind::kScreenshot, i));
  // The order comes from the data, not from sorting: older_versions must already run from new to
  // old.
  ordered_json versions = ordered_json::array({g.version});
  for (const std::string& v : g.older_versions) versions.push_back(v);
  ordered_json aliases = ordered_json::object();
  if (!g.display_version.empty()) aliases[g.version] = g.display_version;
  // Stays null for a game with nothing pending; unlocksAt alone is null when no day is set. Ember
  // & Ash, 5 days ahead, gets now + 432000.
  ordered_json pending = nullptr;
  if (g.pending) {
    pending = {{"version", g.pending->version},
               {"unlockTier", g.pending->unlock_tier},
               {"unlocksAt", nullptr}};
    if (g.pending->unlocks_in_days) pending["unlocksAt"] = now + *g.pending->unlocks_in_days * kDay;
  }
  const bool android = platform == "android";
  return {
      {"slug", g.slug},
      {"title", g.title},
      {"requiredTier", g.required_tier},
      {"version", g.version},
      {"distribution", g.distribution},
      {"displayVersion", g.display_version.empty() ? g.version : g.display_version},
      {"unlocked", demo_account().tier >= g.required_tier},
      {"platform", platform},
      {"platforms", platforms},
      {"androidPackage", android ? g.android_package : ""},
      {"androidVersionName", android ? g.version : ""},
      {"completed", g.completed},
      {"isNtr", g.is_ntr},
      {"ntrLevel", g.ntr_level},
      {"displayOrder", &g - demo_games().data()},
      {"updatedAt", utc_text(now - g.updated_days_ago * kDay, "%Y-%m-%dT%H:%M:%SZ")},
      {"description", g.description},
      {"cover", origin + demo_art_path(g.slug, ArtKind::kCover)},
      {"banner", origin + demo_art_path(g.slug, ArtKind::kBanner)},
      {"screenshots", shots},
      {"changelog", g.changelog},
      {"patchNotes", "Version " + g.version + ": " + g.changelog},
      {"storeLinks",
       ordered_json::array({{{"name", "Brindlemoth"}, {"url", origin + "/?game=" + g.slug}}})},
      {"pending", pending},
      {"olderRelease", g.older_release},
      {"versionsNewestFirst", versions},
      {"versionAliases", aliases},
      {"releaseDate", now - g.released_days_ago * kDay},
      {"rating", summary_of(reviews)},
  };
}

// A review can land in several places: with text in `reviews`, and if it is the member's own in
// `mine` too. Entries keep the stored order, seeded reviews before posted ones.
ordered_json reviews_json(const DemoGame& g, const std::vector<StoredReview>& reviews) {
  ordered_json items = ordered_json::array(), mine = ordered_json::array();
  std::vector<int64_t> distribution(5, 0);
  for (const StoredReview& r : reviews) {
    // Slot 0 counts one star, slot 4 five. lround takes halves up, so 4.5 becomes 5 and lands in
    // slot 4. The check for 1 keeps the index from going negative, and min keeps it inside the
    // five slots.
    if (r.rating >= 1) ++distribution[std::min<int64_t>(5, std::lround(r.rating)) - 1];
    if (!r.text.empty())
      items.push_back({{"author", r.author},
                       {"rating", r.rating},
                       {"reviewText", r.text},
                       {"gameVersion", r.version},
                       {"perspective", r.perspective},
                       {"createdAt", r.created_at}});
    if (r.mine)
      mine.push_back({{"version", r.version},
                      {"displayVersion", display_version(g, r.version)},
                      {"rating", r.rating},
                      {"reviewText", r.text},
                      {"perspective", r.perspective}});
  }
  return {{"summary", summary_of(reviews)},
          {"reviews", items},
          {"mine", mine},
          {"distribution", distribution}};
}

void json_answer(httplib::Response& res, int status, const ordered_json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// The answer to POST {api}/review: {"success":true} or a reason in `error`.
ordered_json submit(ReviewBook& book, const std::string& raw, int& status) {
  // With exceptions off, malformed JSON gives a discarded value that is no object, so text_of
  // returns null and the request ends in 400.
  ordered_json body = ordered_json::parse(raw, nullptr, false);
  auto text_of = [&body](const char* key) -> const ordered_json* {
    return body.is_object() && body.contains(key) && body[key].is_string() ? &body[key] : nullptr;
  };
  if (!text_of("slug") || !text_of("version") || !text_of("review_text") ||
      !text_of("perspective") || !body.contains("rating") || !body["rating"].is_number()) {
    status = 400;
    return {{"success", false}, {"error", "Missing or invalid review fields."}};
  }
  const DemoGame* game = find_demo_game(body["slug"].get<std::string>());
  if (!game) {
    status = 404;
    return {{"success", false}, {"error", "Unknown game."}};
  }
  if (demo_account().tier < game->required_tier) {
    status = 403;
    return {{"success", false}, {"error", "This game is not unlocked for your tier."}};
  }
  const double rating = body["rating"].get<double>();
  // 0 passes because it asks for the review to be withdrawn; anything between 0 and 1 is refused.
  if (rating != 0 && (rating < 1 || rating > 5)) {
    status = 400;
    return {{"success", false}, {"error", "Rating must be between 1 and 5."}};
  }
  const std::string version = body["version"].get<std::string>();
  // Removal and insertion share one lock, so no reader finds the old review gone and the new one
  // not yet there.
  std::lock_guard<std::mutex> lock(book.mu);
  auto& list = book.by_game[game->slug];
  // The member has at most one review per game and version: posting for 0.9.3 again replaces that
  // one and leaves the one for 0.9.2.
  std::erase_if(list, [&](const StoredReview& r) { return r.mine && r.version == version; });
  // With a rating of 0 nothing is added and any text sent is dropped. The answer is success even
  // when there was no review to remove.
  if (rating != 0)
    list.push_back({demo_account().name, true, rating, body["review_text"].get<std::string>(),
                    version, body["perspective"].get<std::string>(), now_seconds()});
  status = 200;
  return {{"success", true}};
}

// The game as its published release stands, so that a version bump of the
// release shows in the library as an update.
DemoGame as_released(const DevServer& server, DemoGame g, const std::string& platform) {
  std::shared_ptr<const Release> release = release_store(server).find(g.slug, platform);
  if (!release || release->version == g.version) return g;
  // Must run before g.version is overwritten. With 0.9.3 in the demo data and a release 0.9.4, the
  // list sent becomes 0.9.4, 0.9.3, 0.9.2 and so on.
  g.older_versions.insert(g.older_versions.begin(), g.version);
  g.version = release->version;
  // The display name belonged to the replaced version; once cleared, game_json shows the release's
  // version and sends no alias.
  g.display_version.clear();
  return g;
}

}  // namespace

void add_catalog_routes(DevServer& server) {
  // The handlers hold copies of this pointer, which keep the book alive. `server` is captured by
  // reference and must outlive them.
  auto book = std::make_shared<ReviewBook>();
  httplib::Server& http = server.http();
  const std::string api = kApiPrefix;

  http.Get(api + "/me", [&server](const httplib::Request& req, httplib::Response& res) {
    if (!require_token(server, req, res)) return;
    const DemoAccount& a = demo_account();
    json_answer(res, 200,
                {{"userId", a.user_id}, {"name", a.name}, {"tier", a.tier}, {"source", a.source}});
  });

  http.Get(api + "/library", [&server, book](const httplib::Request& req, httplib::Response& res) {
    if (!require_token(server, req, res)) return;
    const std::string platform = req.get_param_value("platform");
    const std::string origin = site_origin(server, req);
    ordered_json games = ordered_json::array();
    // Held over the whole loop because game_json reads each list in place. as_released asks the
    // release store under this lock, so the store must never wait for the book.
    std::lock_guard<std::mutex> lock(book->mu);
    for (const DemoGame& g : demo_games())
      if (std::find(g.platforms.begin(), g.platforms.end(), platform) != g.platforms.end())
        games.push_back(
            game_json(as_released(server, g, platform), platform, origin, book->by_game[g.slug]));
    json_answer(res, 200, {{"tier", demo_account().tier}, {"games", games}});
  });

  http.Get(api + "/calendar", [&server](const httplib::Request& req, httplib::Response& res) {
    if (!require_token(server, req, res)) return;
    const std::string origin = site_origin(server, req);
    const int64_t now = now_seconds();
    ordered_json entries = ordered_json::array();
    for (const DemoCalendarEntry& e : demo_calendar()) {
      // An entry may name a game the demo data lacks; its slug then serves as the title.
      const DemoGame* g = find_demo_game(e.slug);
      entries.push_back({{"date", utc_text(now + e.seconds_from_now, "%Y-%m-%d")},
                         {"gameSlug", e.slug},
                         {"title", g ? g->title : e.slug},
                         {"version", e.version},
                         {"coverUrl", origin + demo_art_path(e.slug, ArtKind::kCover)},
                         {"tier", e.tier},
                         {"isForecast", e.is_forecast},
                         {"secondsUntil", e.seconds_from_now}});
    }
    json_answer(res, 200, {{"entries", entries}});
  });

  http.Get(api + "/reviews", [&server, book](const httplib::Request& req, httplib::Response& res) {
    if (!require_token(server, req, res)) return;
    const DemoGame* g = find_demo_game(req.get_param_value("game"));
    if (!g) {
      json_answer(res, 404, {{"code", "unknown_game"}, {"message", "Unknown game."}});
      return;
    }
    std::lock_guard<std::mutex> lock(book->mu);
    json_answer(res, 200, reviews_json(*g, book->by_game[g->slug]));
  });

  http.Post(api + "/review", [&server, book](const httplib::Request& req, httplib::Response& res) {
    if (!require_token(server, req, res)) return;
    int status = 200;
    // The book's mutex must not be held here: submit takes it, and a std::mutex cannot be locked
    // twice by one thread.
    ordered_json answer = submit(*book, req.body, status);
    json_answer(res, status, answer);
  });

  http.Get(R"(/demo-art/([a-z0-9-]+)/(cover|banner|shot-([1-9]))\.(jpg|svg))",
           [](const httplib::Request& req, httplib::Response& res) {
             const DemoGame* g = find_demo_game(req.matches[1]);
             if (!g) {
               res.status = 404;
               return;
             }
             const std::string kind = req.matches[2];
             const ArtKind art = kind == "cover"    ? ArtKind::kCover
                                 : kind == "banner" ? ArtKind::kBanner
                                                    : ArtKind::kScreenshot;
             // The digit group matches only in "shot-1" to "shot-9", so stoi runs for screenshots
             // alone; covers and banners use index 1.
             const int index = art == ArtKind::kScreenshot ? std::stoi(req.matches[3].str()) : 1;
             res.set_header("Cache-Control", "max-age=3600");
             if (req.matches[4] == "svg") {
               res.set_content(demo_art_svg(*g, art, index), "image/svg+xml");
               return;
             }
             std::string jpeg = demo_art_jpeg(*g, art, index);
             if (jpeg.empty()) {
               res.status = 500;
               return;
             }
             res.set_content(std::move(jpeg), "image/jpeg");
           });
}

}  // namespace devserver
