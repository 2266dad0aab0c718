// Sprite files seen from the page: the `sprite` scheme serving an installed
// game's image, and the sprite manifest commands.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>

#include "devserver/dev_server.h"
#include "launcher_fixture.h"
#include "devserver/routes.h"
#include "devserver/session_routes.h"
#include "devserver/sprite_routes.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;

// A 3 x 2 RGBA image.
constexpr char kPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03\x00\x00\x00"
    "\x02\x08\x06\x00\x00\x00\x9d\x74\x66\x1a\x00\x00\x00\x11\x49\x44\x41\x54\x78\xda\x63\x38\xa1"
    "\x11\xf5\x1f\x86\x19\x90\x39\x00\xaf\xd3\x0d\xb7\xef\xaf\x1b\xe1\x00\x00\x00\x00\x49\x45\x4e"
    "\x44\xae\x42\x60\x82";

// Missing parent folders are made and an existing file is replaced whole. The stream is a
// temporary, so it is flushed and closed when the statement ends, before the caller asks the
// launcher for the file.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(E2eSprites, PageLoadsAnInstalledGamesImageThroughTheScheme) {
  Launcher app;
  ASSERT_OK(app.start());
  const fs::path game = fs::path(app.home()) / "Games" / "wren";
  // The length is given because the image holds zero bytes: built from the bare pointer, the
  // string would end after the 8 signature bytes. The 1 taken off is the literal's own terminating
  // NUL.
  put(game / "game/images/sprites/wren/coat.png", std::string(kPng, sizeof kPng - 1));
  put(fs::path(app.app_data_dir()) / "installed.json",
      R"([{"slug":"wren","installPath":")" + game.string() + R"(","version":"1.0"}])");

  // WebDriver passes its completion callback as the last argument. Both outcomes of the promise
  // call it, so an exception in the page comes back as text and fails the comparison below instead
  // of running into a timeout.
  Result<json::Value> answer = app.driver().execute_async(R"(
    const done = arguments[arguments.length - 1];
    const api = window.__BRINDLEMOTH__;
    (async () => {
      const url = api.convertFileSrc("wren/images/sprites/wren/coat.png", "sprite");
      const r = await fetch(url);
      const image = await createImageBitmap(await r.blob());
      // A 404 carries the CORS header too, so the page sees its status.
      const missing = await fetch(api.convertFileSrc("wren/images/none.png", "sprite"))
                          .then(m => m.status, e => e.name);
      return JSON.stringify({url, status: r.status, type: r.headers.get("content-type"),
                             cache: r.headers.get("cache-control"), width: image.width,
                             height: image.height, missing});
    })().then(done, e => done(String(e)));
  )");
  ASSERT_OK(answer);
  ASSERT_TRUE(answer->is_string()) << answer->dump();
  // The slashes inside the path arrive as %2F, and the address leaves out the "game" folder the
  // file lies in. Width 3 and height 2 show that the page decoded the picture.
  EXPECT_EQ(answer->as_string(),
            R"({"url":"sprite://localhost/wren%2Fimages%2Fsprites%2Fwren%2Fcoat.png",)"
            R"("status":200,"type":"image/png","cache":"no-store","width":3,"height":2,)"
            R"("missing":404})");
}

TEST(E2eSprites, ManifestCommandsThroughTheBridge) {
  devserver::DevServer service({});
  devserver::add_all_routes(service);
  ASSERT_TRUE(service.start());
  Launcher app({.service_origin = service.origin(), .env = {}});
  ASSERT_OK(app.start());
  const fs::path data(app.app_data_dir());
  const std::string slug = devserver::kSpriteDemoSlug;
  const std::string args = R"({"slug":")" + slug + R"(","platform":"pc"})";

  put(data / "sprites-wren.json", R"({"manifestVersion":1})");
  Answer a = app.invoke("sprite_manifest_get", R"({"slug":"wren"})");
  ASSERT_TRUE(a.ok) << a.error;
  // The manifest comes back as a JSON string holding the file's text, not as a parsed object,
  // hence the escaped quotes.
  EXPECT_EQ(a.value.dump(), R"("{\"manifestVersion\":1}")");
  // An answer of several of the pieces the window sends it in, cut between characters.
  std::string large;
  while (large.size() < (3u << 20)) large += "\xC3\xA9\xF0\x9F\x98\x80" "a";
  // The repeated unit is 7 bytes (2 + 4 + 1), so the text ends at 3145730 bytes, the first
  // multiple of 7 past 3 MiB. As 7 is odd, cuts at even-sized steps would fall at changing places
  // within the characters.
  put(data / "sprites-wren.json", large);
  a = app.invoke("sprite_manifest_get", R"({"slug":"wren"})");
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(a.value.is_string()) << a.value.dump().substr(0, 200);
  // Compared inside EXPECT_TRUE so that a failure doesn't print both texts of 3 MiB.
  EXPECT_TRUE(a.value.as_string() == large) << "the text changed on its way";

  // Signed out: nothing is asked, nothing cached.
  a = app.invoke("sprite_published_get", args);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  // This has to run before the pairing below, after which the same command does ask for the
  // manifest.
  for (const auto& r : service.requests()) EXPECT_EQ(r.path.find("/sprites"), std::string::npos);

  // Pair through the service's own page, then fetch and cache.
  a = app.invoke("pair_begin");
  ASSERT_TRUE(a.ok) << a.error;
  const std::string code = a.value.as_array()[0].as_string();
  httplib::Client site(service.origin());
  auto approved = site.Post(devserver::kApprovePath, httplib::Params{{"code", code}});
  // This only says that a response came, whatever its status; the "true" from pair_check proves
  // the approval.
  ASSERT_TRUE(approved);
  a = app.invoke("pair_check", R"({"code":")" + code + R"("})");
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_EQ(a.value.dump(), "true");

  a = app.invoke("sprite_published_get", args);
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(a.value.is_string()) << a.value.dump();
  EXPECT_EQ(a.value.as_string(), devserver::demo_sprite_manifest());
  std::ifstream cached(data / ("sprites-published-" + slug + ".json"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cached), {}), a.value.as_string());

  // A game without a published manifest answers null.
  a = app.invoke("sprite_published_get", R"({"slug":"wren","platform":"pc"})");
  ASSERT_TRUE(a.ok) << a.error;
  // The local sprites-wren.json written above still exists, so null also shows that it isn't taken
  // for a published manifest.
  EXPECT_TRUE(a.value.is_null());
}

}  // namespace
}  // namespace bm::e2e
