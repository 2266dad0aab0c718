/*
 * Tests the store in two layers: the file functions on temporary folders, and fetch_published
 * against local HTTP servers. The PublishedManifest fixture starts a server for each test, scripts
 * its answers, and mostly compares both the returned text and the cache left behind, because a
 * call can return one thing and store another. Where a test counts directory entries, it checks
 * that no temporary file remains. Raw peers take the server's place for answers that exceed the
 * bound or do not end.
 */
#include "content/sprite_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "devserver/dev_server.h"
#include "devserver/raw_answer.h"
#include "devserver/sprite_routes.h"
#include "library/test_folder.h"
#include "platform/http.h"
#include "platform/turkish_locale_for_test.h"

namespace bm::content {
namespace {

namespace fs = std::filesystem;
using library::TestFolder;

TEST(SpriteStore, SlugRuleForFileNames) {
  for (const char* slug : {"a", "moth-and-lantern", "0-9", "-"})
    EXPECT_TRUE(is_manifest_slug(slug));
  // The rule is applied byte by byte, so the accented letter fails on its UTF-8 bytes and "a\n" on
  // its final newline.
  for (const char* slug : {"", "Moth", "a_b", "a.b", "a/b", "a b", "caf\u00e9", "..", "a\n"})
    EXPECT_FALSE(is_manifest_slug(slug)) << slug;
}

TEST(SpriteStore, SpriteFileSuffixes) {
  for (const char* name : {"a.model3.json", "x/y/Hair.MOC3", "e.exp3.json", "m.motion3.json",
                           "c.cdi3.json", "p.physics3.json", "BODY.PNG", "f.webp", ".png"})
    EXPECT_TRUE(is_sprite_file(name)) << name;
  for (const char* name : {"a.json", "b.jpg", "c.jpeg", "png", "d.png.txt", "model3.json", ""})
    EXPECT_FALSE(is_sprite_file(name)) << name;
  // Turkish case rules pair "I" with a dotless small letter, so a suffix comparison that followed
  // the locale would miss ".MOTION3.JSON", ".CDI3.JSON" and ".PHYSICS3.JSON".
  TurkishLocale turkish;
  ASSERT_TRUE(turkish.active()) << kTurkishLocale << " is missing: ./run setup generates it";
  for (const char* name :
       {"IDLE.MOTION3.JSON", "HAIR.MOC3", "FACE.CDI3.JSON", "PHYSICS.PHYSICS3.JSON"})
    EXPECT_TRUE(is_sprite_file(name)) << name;
}

TEST(SpriteStore, DeveloperRoots) {
  TestFolder dir;
  EXPECT_EQ(read_root(dir.root(), "a"), std::nullopt);  // no file
  // An empty string is an allowed root, so "b" does no harm in the first case. A number or null
  // among the values, an array, or a second object after the first voids the whole file.
  struct Case {
    const char* file;
    std::optional<std::string> root_of_a;
  } cases[] = {
      {R"( {"a":"/dev/a","b":""} )", "/dev/a"}, {R"({"a":"first","a":"second"})", "second"},
      {R"({"A":"/x"})", std::nullopt},          {R"({"a":"/dev/a","b":7})", std::nullopt},
      {R"(["a","/dev/a"])", std::nullopt},      {R"({"a":"/dev/a"} {})", std::nullopt},
      {R"({"a":null})", std::nullopt},
  };
  for (const Case& c : cases) {
    dir.put("sprite-roots.json", c.file);
    EXPECT_EQ(read_root(dir.root(), "a"), c.root_of_a) << c.file;
  }
  // The root is handed back as written: a relative folder is not resolved.
  dir.put("sprite-roots.json", R"({"Not_A.Slug":"rel/dir"})");
  EXPECT_EQ(read_root(dir.root(), "Not_A.Slug"), "rel/dir");  // keys are not slug-checked
}

TEST(SpriteStore, LocalManifests) {
  TestFolder dir;
  dir.put("sprites-game.json", "{\"manifestVersion\":1}");
  // The file exists, so the missing answer for "Game" comes from the slug rule.
  dir.put("sprites-Game.json", "{}");
  // The byte FF does not occur in valid UTF-8.
  dir.put("sprites-bad.json", "\xff\xfe");
  EXPECT_EQ(read_manifest(dir.root(), "game"), "{\"manifestVersion\":1}");
  EXPECT_EQ(read_manifest(dir.root(), "Game"), std::nullopt);  // not looked for
  EXPECT_EQ(read_manifest(dir.root(), "bad"), std::nullopt);
  EXPECT_EQ(read_manifest(dir.root(), "none"), std::nullopt);
}

TEST(SpriteStore, WriteReadClearPublished) {
  TestFolder dir;
  // Two levels that do not exist yet, so the first write has to create both.
  fs::path data = dir.root() / "not" / "yet";
  ASSERT_TRUE(write_published(data, "game", "one").ok());
  // An empty text replaces "one" and is later read as an empty string, which is not the same as
  // none.
  ASSERT_TRUE(write_published(data, "game", "").ok());
  EXPECT_EQ(read_published(data, "game"), "");
  EXPECT_EQ(dir.read("not/yet/sprites-published-game.json"), "");
  // One entry means that both temporary files were renamed away.
  EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
  ASSERT_TRUE(clear_published(data, "game").ok());
  EXPECT_EQ(read_published(data, "game"), std::nullopt);
  EXPECT_TRUE(clear_published(data, "game").ok());  // already gone
  EXPECT_TRUE(clear_published(data, "Game").ok());

  EXPECT_EQ(write_published(data, "Bad \"slug\"\\\n\x01", "x").error(),
            "invalid game slug: \"Bad \\\"slug\\\"\\\\\\n\\u{1}\"");
  EXPECT_EQ(write_published(data, "", "x").error(), "invalid game slug: \"\"");
  // C3 opens a two-byte sequence, but 28 cannot continue one.
  dir.put("not/yet/sprites-published-bin.json", "\xc3\x28");
  EXPECT_EQ(read_published(data, "bin"), std::nullopt);

  // A plain file stands where a folder is needed, so creating "sub" below it fails.
  fs::path file = dir.put("plain-file", "");
  EXPECT_FALSE(write_published(file / "sub", "game", "x").ok());
}

TEST(SpriteStore, ConcurrentWritesNeverMixTheirTexts) {
  TestFolder dir;
  std::vector<std::string> texts;
  // Each text is 256 KiB of a single letter, so a mixture or a cut-off text equals none of the
  // six.
  for (char c : std::string("abcdef")) texts.push_back(std::string(256 * 1024, c));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      std::optional<std::string> seen = read_published(dir.root(), "game");
      // A missing file is not counted as torn, since the reader may look before the first write is
      // done.
      if (seen && std::find(texts.begin(), texts.end(), *seen) == texts.end()) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (const std::string& text : texts)
    writers.emplace_back([&] {
      // Six writers with 20 rounds each make 120 writes to one target. They refer to the strings
      // in `texts`, which must stay unchanged until the threads are joined.
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(write_published(dir.root(), "game", text).ok());
    });
  for (std::thread& t : writers) t.join();
  // Set after the writers have finished, so the reader keeps looking for as long as they write.
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  // Which writer comes last is open, so any of the six texts is accepted.
  EXPECT_NE(std::find(texts.begin(), texts.end(), *read_published(dir.root(), "game")),
            texts.end());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.root()), fs::directory_iterator()), 1);
}

class PublishedManifest : public ::testing::Test {
 protected:
  void SetUp() override {
    devserver::add_sprite_routes(server_);
    ASSERT_TRUE(server_.start());
    // The same token that get sends by default.
    server_.grant_token("tok-1");
  }

  std::optional<std::string> get(const std::string& slug,
                                 std::optional<std::string> token = "tok-1",
                                 const std::string& platform = "pc") {
    // The base ends before "/sprites", which fetch_published appends itself.
    return fetch_published(dir_.root(), server_.api(""), token, slug, platform);
  }

  void script(int status, const std::string& body, const std::string& type = "application/json") {
    // The path has to match the one fetch_published requests, or the scripted answer would not be
    // used.
    server_.script(std::string(devserver::kApiPrefix) + "/sprites", {status, "", body, type, 0});
  }

  std::optional<std::string> cache(const std::string& slug) {
    return read_published(dir_.root(), slug);
  }

  TestFolder dir_;
  // Declared after dir_ because its folder is built from it; members are destroyed in reverse
  // order, so the server goes first.
  devserver::DevServer server_{{"127.0.0.1", 0, dir_.root() / "server"}};
};

TEST_F(PublishedManifest, FreshAnswerIsCachedAndAnswered) {
  // "mac" differs from the default of get, so the request line checked below shows that the
  // platform is passed on.
  std::optional<std::string> text = get(devserver::kSpriteDemoSlug, "tok-1", "mac");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, devserver::demo_sprite_manifest());
  EXPECT_EQ(cache(devserver::kSpriteDemoSlug), text);
  const devserver::LoggedRequest r = server_.requests().back();
  EXPECT_EQ(r.target, std::string(devserver::kApiPrefix) +
                          "/sprites?slug=" + devserver::kSpriteDemoSlug + "&platform=mac");
  EXPECT_EQ(r.headers.at("authorization"), "Bearer tok-1");

  script(200, "");
  EXPECT_EQ(get("game"), "");  // an empty text, not null
  EXPECT_EQ(cache("game"), "");
}

TEST_F(PublishedManifest, WithoutTokenTheCacheAnswersAndNothingIsSent) {
  EXPECT_EQ(get("game", std::nullopt), std::nullopt);
  ASSERT_TRUE(write_published(dir_.root(), "game", "cached").ok());
  EXPECT_EQ(get("game", std::nullopt), "cached");
  // The request log is empty, which proves that the cached text came without contacting the
  // service.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(PublishedManifest, AnswerRules) {
  struct Case {
    int status;
    std::optional<std::string> answer;
    std::optional<std::string> cache_after;
  } cases[] = {
      {404, std::nullopt, std::nullopt}, {403, std::nullopt, std::nullopt},
      {500, "cached", "cached"},         {503, "cached", "cached"},
      {400, "cached", "cached"},         {401, "cached", "cached"},
      {201, "fresh", "fresh"},           {299, "fresh", "fresh"},
  };
  for (const Case& c : cases) {
    // Refilled for each case: the 404 and 403 cases delete the cache, and the 500 after them could
    // not answer "cached" otherwise.
    ASSERT_TRUE(write_published(dir_.root(), "game", "cached").ok());
    script(c.status, "fresh");
    EXPECT_EQ(get("game"), c.answer) << c.status;
    EXPECT_EQ(cache("game"), c.cache_after) << c.status;
  }
  // After a 404 and without a token: null.
  script(404, "");
  EXPECT_EQ(get("game"), std::nullopt);
  EXPECT_EQ(get("game", std::nullopt), std::nullopt);

  ASSERT_TRUE(write_published(dir_.root(), "game", "cached").ok());
  EXPECT_EQ(get("game", "revoked-token"), "cached");  // the server's 401
}

TEST_F(PublishedManifest, UnreachableServiceAnswersTheCache) {
  ASSERT_TRUE(write_published(dir_.root(), "game", "cached").ok());
  // No head arrives from a stopped server, so failed_status stays 0 and the cache is neither
  // deleted nor replaced.
  server_.stop();
  EXPECT_EQ(get("game"), "cached");
  EXPECT_EQ(cache("game"), "cached");
}

TEST_F(PublishedManifest, BodyIsDecodedByItsCharset) {
  // In ISO-8859-1 the single byte E9 is the accented letter, which becomes two bytes in UTF-8.
  script(200, "caf\xe9", "application/json; charset=iso-8859-1");
  EXPECT_EQ(get("game"), "caf\u00e9");
  // No charset is given here: the byte order mark EF BB BF is dropped, and the invalid FF becomes
  // U+FFFD.
  script(200, "\xef\xbb\xbf{}\xff", "text/plain");
  EXPECT_EQ(get("game"), "{}\ufffd");
  EXPECT_EQ(cache("game"), "{}\ufffd");
}

TEST_F(PublishedManifest, SlugsWithoutFileAreFetchedButNeverCachedOrDeleted) {
  script(200, "fresh");
  EXPECT_EQ(get("Game_1.x"), "fresh");
  script(404, "");
  EXPECT_EQ(get("Game_1.x"), std::nullopt);
  // Both calls reached the server: the slug rule limits file names, not requests.
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.root()), fs::directory_iterator()), 0);
}

TEST_F(PublishedManifest, FailedCacheWriteStillAnswersTheFreshText) {
  // A folder with something in it occupies the cache's path, so renaming a file over it fails.
  fs::create_directories(dir_.root() / "sprites-published-game.json" / "in-the-way");
  script(200, "fresh");
  EXPECT_EQ(get("game"), "fresh");
  EXPECT_TRUE(fs::is_directory(dir_.root() / "sprites-published-game.json"));
  // Only that folder remains, so the failed write has removed its temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.root()), fs::directory_iterator()), 1);
}

// A peer that answers too much, or a failing status with a body that never
// ends: the cache answers and stays, or a 404 deletes it, without the body
// ever being held.
TEST_F(PublishedManifest, AnswersBeyondTheBoundOrFailingAnswersAreNeverRead) {
  struct Case {
    // Sent as given, so one set of endless bodies serves for a success, a server error and a 404.
    std::string status_line;
    std::optional<std::string> answer;
  } cases[] = {
      {"HTTP/1.1 200 OK", "cached"},
      {"HTTP/1.1 503 Service Unavailable", "cached"},
      {"HTTP/1.1 404 Not Found", std::nullopt},
  };
  for (const Case& c : cases) {
    for (const devserver::PeerAnswer& p : devserver::unbounded_answers(c.status_line)) {
      SCOPED_TRACE(c.status_line + ", " + p.name);
      ASSERT_TRUE(write_published(dir_.root(), "game", "cached").ok());
      // A new peer for each answer, addressed by its own origin instead of the fixture's server.
      devserver::RawAnswer peer(p.bytes);
      peer.then(p.after, p.tail);
      ASSERT_TRUE(peer.start());
      EXPECT_EQ(fetch_published(dir_.root(), peer.origin() + devserver::kApiPrefix, "tok-1", "game",
                                "pc"),
                c.answer);
      EXPECT_EQ(cache("game"), c.answer);
    }
  }
  // One byte beyond the bound, announced or not.
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "announced");
    ASSERT_TRUE(write_published(dir_.root(), "game", "cached").ok());
    devserver::Scripted big;
    big.body = "[1,";
    big.stream_bytes = http::kMaxJsonBody + 1;
    big.chunked = chunked;
    server_.script(std::string(devserver::kApiPrefix) + "/sprites", big);
    // The status is a success, so the send fails on size alone and the cached text is returned.
    EXPECT_EQ(get("game"), "cached");
    EXPECT_EQ(cache("game"), "cached");
  }
}

}  // namespace
}  // namespace bm::content
