// Record readers and writers: each case reads one JSON text and writes the
// record back, as the interface receives it.
#include <gtest/gtest.h>

#include <functional>

#include "service/account.h"
#include "service/calendar.h"
#include "service/catalog.h"
#include "service/reviews.h"
#include "service/sign.h"

namespace bm::service {
namespace {

using Roundtrip = std::function<Result<std::string>(const json::Value&)>;

// Pairs a reader with the `to_json` overload for its record, so one table can hold readers of
// different types. T has to be spelled out, as in `via<Me>(read_me)`, because only Reader can be
// deduced from the argument.
template <typename T, typename Reader>
Roundtrip via(Reader read) {
  // The reader is captured by value, so the returned function stays usable after `via` has
  // returned. A reader's error leaves through the macro before anything is written, which is what
  // the rows without an output look for.
  return [read](const json::Value& v) -> Result<std::string> {
    BM_ASSIGN_OR_RETURN(T record, read(v));
    return to_json(record).dump();
  };
}

// Writes the games alone. The tier is still read, so a reply without it is refused although no
// expected text here would ever show it.
Result<std::string> library_games(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(Library lib, read_library(v));
  return to_json(lib.games).dump();
}

// The reader unwraps the `entries` key and yields the bare list, so `{"entries":[]}` comes back as
// `[]`.
Result<std::string> calendar_entries(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(std::vector<CalendarEntry> entries, read_calendar(v));
  return to_json(entries).dump();
}

// Puts the record into plain text instead of JSON: the expiry, then ` key=address` for each pair.
// Expiry 5 with `a` at `2` gives `5 a=2`. No row leaves more than one address after repeated keys
// are folded, so the order of the loop can't change an expected text.
Result<std::string> sign_urls(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(SignResp r, read_sign_resp(v));
  std::string out = std::to_string(r.expiresAt);
  for (const auto& [k, u] : r.urls) out += " " + k + "=" + u;
  return out;
}

// The keys a game can't do without, kept free of braces so that `game` can add further keys before
// closing the object.
constexpr char kSix[] =
    R"("slug":"s","title":"t","requiredTier":1,"version":"1.0","distribution":"file","unlocked":true)";
// Adds the separating comma itself, and only when there is something to add, so `more` must not
// begin with one. A key already in kSix becomes a repeated key: passing `"slug":"again"` yields an
// object with two slugs, which the reader has to refuse.
std::string game(const std::string& more = "") {
  return std::string("{") + kSix + (more.empty() ? "" : "," + more) + "}";
}
// An entry left open: the closing brace is missing so that a row can append keys first. Its keys
// stand in the order the writer uses, so the same text also serves as expected output.
constexpr char kEntry[] =
    R"({"date":"2025-01-02","gameSlug":"g","title":"T","version":"1","coverUrl":"c","tier":1,)"
    R"("isForecast":false,"secondsUntil":-5)";
// Closes the entry, the list and the document. Unlike `game`, it adds no comma, so `extra` has to
// bring its own.
std::string entries(const std::string& extra = "") {
  return std::string(R"({"entries":[)") + kEntry + extra + "}]}";
}
// Also left open for more keys. The rating is the integer 4 but is written back as 4.0, so this
// text can't double as expected output the way kEntry does.
constexpr char kItem[] =
    R"({"author":"a","rating":4,"reviewText":"t","gameVersion":"1","perspective":"p","createdAt":9)";

// One row of the table. `match` counts only when there is an output; a row that leaves it out asks
// for the whole text to be equal.
struct Case {
  const char* name;
  Roundtrip read;
  std::string input;
  std::optional<std::string> output;                     // none: the record is refused
  enum Match { kExact, kPart, kAbsent } match = kExact;  // how `output` meets the written text
};

// Short names for the table below. kExact needs none, being the default that rows get by leaving
// the last field out.
constexpr auto kPart = Case::kPart;
constexpr auto kAbsent = Case::kAbsent;

// Shows where the readers give way and where they don't. Unknown keys are dropped and absent
// optional keys get defaults, but a null in a defaulted text or list, a fraction or text where an
// integer belongs, and a repeated record key refuse the whole record. Maps whose keys are data
// differ: there a repeated key keeps its last value.
TEST(Records, ReadLenientlyAndWriteInDeclarationOrder) {
  const Roundtrip me = via<Me>(read_me);
  const Roundtrip g = via<Game>(read_game);
  const Roundtrip rev = via<LauncherReviews>(read_launcher_reviews);
  // A rating summary with nothing filled in. The average is a floating-point number and keeps its
  // decimal point, while the two counts are written as integers.
  const std::string zero_summary = R"({"avg":0.0,"ratingCount":0,"reviewCount":0})";
  // Records may also arrive as arrays, matched by position. A game array of seven is enough
  // because `unlocked`, the last required field, stands seventh; six falls short, and thirty
  // exceeds the 29 fields. Position also makes some fields mandatory that an object may omit:
  // `{"version":"2","unlockTier":3}` reads as a pending release without a date, but `["2",3]` is
  // refused and needs `["2",3,null]`.
  const Case cases[] = {
      {"me: source defaults", me, R"({"userId":7,"name":"A","tier":0})",
       R"({"userId":7,"name":"A","tier":0,"source":""})"},
      {"me: unknown key dropped", me, R"({"email":"x","userId":7,"name":"A","tier":0})",
       R"({"userId":7,"name":"A","tier":0,"source":""})"},
      {"me: array form", me, R"([7,"A",3,"patreon"])",
       R"({"userId":7,"name":"A","tier":3,"source":"patreon"})"},
      {"me: short array", me, R"([7,"A"])", std::nullopt},
      {"me: source null", me, R"({"userId":7,"name":"A","tier":0,"source":null})", std::nullopt},
      {"me: fractional tier", me, R"({"userId":7,"name":"A","tier":2.5})", std::nullopt},
      {"me: text id", me, R"({"userId":"7","name":"A","tier":0})", std::nullopt},
      {"me: not an object", me, R"("me")", std::nullopt},

      {"game: six keys give all 29", g, game(),
       std::string("{") +
           R"("slug":"s","title":"t","requiredTier":1,"version":"1.0","distribution":"file",)"
           R"("displayVersion":"","unlocked":true,"platform":"pc","platforms":{},)"
           R"("androidPackage":"","androidVersionName":"","completed":false,"isNtr":false,)"
           R"("ntrLevel":0,"displayOrder":0,"updatedAt":"","description":"","cover":"",)"
           R"("banner":"","screenshots":[],"changelog":"","patchNotes":"","storeLinks":[],)"
           R"("pending":null,"olderRelease":false,"versionsNewestFirst":[],"versionAliases":{},)"
           R"("releaseDate":null,"rating":)" +
           zero_summary + "}"},
      {"game: empty platform stays", g, game(R"("platform":"")"), R"("platform":"")", kPart},
      {"game: null platform", g, game(R"("platform":null)"), std::nullopt},
      {"game: null defaulted text", g, game(R"("description":null)"), std::nullopt},
      {"game: null release date", g, game(R"("releaseDate":null)"), R"("releaseDate":null)", kPart},
      {"game: release date", g, game(R"("releaseDate":-3)"), R"("releaseDate":-3)", kPart},
      {"game: pending without date", g, game(R"("pending":{"version":"2","unlockTier":3})"),
       R"("pending":{"version":"2","unlockTier":3,"unlocksAt":null})", kPart},
      {"game: pending without tier", g, game(R"("pending":{"version":"2"})"), std::nullopt},
      {"game: pending array needs its date", g, game(R"("pending":["2",3])"), std::nullopt},
      {"game: pending array with null date", g, game(R"("pending":["2",3,null])"),
       R"("pending":{"version":"2","unlockTier":3,"unlocksAt":null})", kPart},
      {"game: empty rating", g, game(R"("rating":{})"), R"("rating":)" + zero_summary, kPart},
      {"game: null rating", g, game(R"("rating":null)"), std::nullopt},
      {"game: integer avg", g, game(R"("rating":{"avg":4,"ratingCount":2})"),
       R"("rating":{"avg":4.0,"ratingCount":2,"reviewCount":0})", kPart},
      {"game: float tier", g,
       R"({"slug":"s","title":"t","requiredTier":2.0,"version":"1",)"
       R"("distribution":"f","unlocked":true})",
       std::nullopt},
      {"game: text tier", g,
       R"({"slug":"s","title":"t","requiredTier":"2","version":"1",)"
       R"("distribution":"f","unlocked":true})",
       std::nullopt},
      {"game: unknown key skipped", g, game(R"("secret":{"a":[1,2]})"), "secret", kAbsent},
      {"game: repeated slug", g, game(R"("slug":"again")"), std::nullopt},
      {"game: repeated map key keeps the last", g, game(R"("platforms":{"pc":true,"pc":false})"),
       R"("platforms":{"pc":false})", kPart},
      {"game: alias map", g, game(R"("versionAliases":{"1":"one"})"),
       R"("versionAliases":{"1":"one"})", kPart},
      {"game: store link without url", g, game(R"("storeLinks":[{"name":"x"}])"), std::nullopt},
      {"game: store link", g, game(R"("storeLinks":[["x","u"]])"),
       R"("storeLinks":[{"name":"x","url":"u"}])", kPart},
      {"game: array of seven", g, R"(["s","t",1,"1.0","file","1.0 beta",false])",
       R"("displayVersion":"1.0 beta","unlocked":false,"platform":"pc")", kPart},
      {"game: array of six", g, R"(["s","t",1,"1.0","file",""])", std::nullopt},
      {"game: array of thirty", g,
       R"(["s","t",1,"1","f","",true,"pc",{},"","",false,false,0,0,"","","","",[],"","",[],)"
       R"(null,false,[],{},null,{},0])",
       std::nullopt},

      {"library: empty", library_games, R"({"tier":1,"games":[]})", "[]"},
      {"library: unknown top-level key", library_games, R"({"x":1,"tier":1,"games":[]})", "[]"},
      {"library: no tier", library_games, R"({"games":[]})", std::nullopt},
      {"library: one bad game", library_games,
       R"({"tier":1,"games":[)" + game() + R"(,{"title":"no slug"}]})", std::nullopt},

      {"calendar: empty", calendar_entries, R"({"entries":[]})", "[]"},
      {"calendar: extra key dropped, order kept", calendar_entries,
       R"({"entries":[)" + std::string(kEntry) + R"(,"x":1},)" + kEntry + "}]}",
       std::string("[") + kEntry + "}," + kEntry + "}]"},
      {"calendar: null cover", calendar_entries, entries(R"(,"coverUrl":null)"), std::nullopt},
      {"calendar: float tier", calendar_entries,
       R"({"entries":[{"date":"d","gameSlug":"g","title":"T","version":"1","coverUrl":"c",)"
       R"("tier":2.0,"isForecast":false,"secondsUntil":1}]})",
       std::nullopt},
      {"calendar: missing cover", calendar_entries,
       R"({"entries":[{"date":"d","gameSlug":"g","title":"T","version":"1","tier":2,)"
       R"("isForecast":false,"secondsUntil":1}]})",
       std::nullopt},
      {"calendar: null entries", calendar_entries, R"({"entries":null})", std::nullopt},
      {"calendar: no entries", calendar_entries, R"({})", std::nullopt},

      {"reviews: summary only", rev, R"({"summary":{}})",
       R"({"summary":)" + zero_summary + R"(,"reviews":[],"mine":[],"distribution":[]})"},
      {"reviews: no summary", rev, R"({"reviews":[],"mine":[],"distribution":[]})", std::nullopt},
      {"reviews: null list", rev, R"({"summary":{},"mine":null})", std::nullopt},
      {"reviews: null distribution", rev, R"({"summary":{},"distribution":null})", std::nullopt},
      {"reviews: fractional createdAt", rev,
       R"({"summary":{},"reviews":[{"author":"a","rating":4,"reviewText":"t","gameVersion":"1",)"
       R"("perspective":"p","createdAt":1.5}]})",
       std::nullopt},
      {"reviews: item ratings keep float form", rev,
       R"({"summary":{"x":1},"reviews":[)" + std::string(kItem) + R"(,"more":0},)" + kItem +
           "}],\"distribution\":[0,1,-2]}",
       R"({"summary":)" + zero_summary +
           R"(,"reviews":[{"author":"a","rating":4.0,"reviewText":"t","gameVersion":"1",)"
           R"("perspective":"p","createdAt":9},{"author":"a","rating":4.0,"reviewText":"t",)"
           R"("gameVersion":"1","perspective":"p","createdAt":9}],"mine":[],)"
           R"("distribution":[0,1,-2]})"},
      {"reviews: item without perspective", rev,
       R"({"summary":{},"reviews":[)" + std::string(kItem) +
           R"(},{"author":"a","rating":4,"reviewText":"t","gameVersion":"1","createdAt":9}]})",
       std::nullopt},
      {"reviews: mine without display version", rev,
       R"({"summary":{},"mine":[{"version":"1","rating":4.25,"reviewText":"","perspective":"p"}]})",
       R"("mine":[{"version":"1","displayVersion":"","rating":4.25,"reviewText":"","perspective":"p"}])",
       kPart},
      {"reviews: two mine keys", rev, R"({"summary":{},"mine":[],"mine":[]})", std::nullopt},
      {"reviews: null reply", rev, "null", std::nullopt},
      {"reviews: number reply", rev, "4", std::nullopt},

      {"sign: empty urls", sign_urls, R"({"urls":{},"expiresAt":0})", "0"},
      {"sign: later address wins", sign_urls, R"({"expiresAt":5,"urls":{"a":"1","a":"2"}})",
       "5 a=2"},
      {"sign: text expiry", sign_urls, R"({"urls":{},"expiresAt":"5"})", std::nullopt},
      {"sign: fractional expiry", sign_urls, R"({"urls":{},"expiresAt":1.5})", std::nullopt},
      {"sign: no urls", sign_urls, R"({"expiresAt":1})", std::nullopt},
  };
  // The row's name goes into every message, since all rows share the same few assertions.
  for (const Case& c : cases) {
    Result<json::Value> v = json::parse(c.input);
    // Input that isn't JSON stops the test here. Otherwise a typing slip in a row that expects
    // refusal would pass without its reader ever being tried.
    ASSERT_TRUE(v.ok()) << c.name << ": " << v.error();
    Result<std::string> out = c.read(*v);
    // Refusal is all that is asked for; the error's wording isn't compared, so messages can change
    // without touching the table.
    if (!c.output) {
      EXPECT_FALSE(out.ok()) << c.name << " was read as " << (out.ok() ? *out : "");
    } else if (!out.ok()) {
      // Has to come before the branches below, which dereference `out`. It records the failure
      // without leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << c.name << ": " << out.error();
    } else if (c.match == Case::kExact) {
      // Compares the text byte for byte, so key order and number form count: `4` in place of `4.0`
      // fails.
      EXPECT_EQ(*out, *c.output) << c.name;
    } else if (c.match == kAbsent) {
      // Here `output` is text that must not turn up anywhere, such as the name of the unknown key
      // `secret`.
      EXPECT_EQ(out->find(*c.output), std::string::npos) << c.name;
    } else {
      // Only the given fragment has to appear, which spares a game row from repeating all the
      // other keys.
      EXPECT_NE(out->find(*c.output), std::string::npos) << c.name << ": " << *out;
    }
  }
}

// The submission is filled in the order slug, version, rating, text, perspective, yet the body
// comes out sorted by key. A rating of 4 is sent as 4.0.
TEST(Records, ReviewBodyKeysInByteOrder) {
  EXPECT_EQ(review_body({"g", "1.0", 4, "ok", "p"}).dump(),
            R"({"perspective":"p","rating":4.0,"review_text":"ok","slug":"g","version":"1.0"})");
  // The text passed in holds real quotes and a real line break. The expected side is a raw string,
  // so its `\"` and `\n` are the two-character escapes that must appear in the body.
  EXPECT_EQ(
      review_body({"g", "1.0", 4.5, "\"q\"\n", "p"}).dump(),
      R"({"perspective":"p","rating":4.5,"review_text":"\"q\"\n","slug":"g","version":"1.0"})");
}

}  // namespace
}  // namespace bm::service
