// The Sprites tab in the real window against the local publisher service: the
// Ren'Py demo game installed, its composite character drawn from files inside
// "images.rpa" through sprite addresses, and the genuine Live2D sample model
// drawn and moving, larger once zoomed in, and moving again after the window
// was hidden and shown; a damaged moc shows its error and the next model still
// draws. Each screen is saved as a screenshot. The model moves only while its
// window has the keyboard focus: the test has a display of its own, where the
// focus is given to the window as a desktop gives it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "devserver/dev_server.h"
#include "devserver/routes.h"
#include "devserver/sprite_routes.h"
#include "launcher_fixture.h"
#include "sign_in.h"
#include "x_window.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;

bool wait_for(Launcher& app, const std::string& condition, int timeout_ms = 60000) {
  return app.wait_until(condition, timeout_ms).ok();
}

std::string text_of(Launcher& app, const std::string& js) {
  auto v = app.script("return String(" + js + ");");
  return v.ok() && v->is_string() ? v->as_string() : "";
}

void click(Launcher& app, const std::string& selector) { ASSERT_OK(app.click(selector)); }

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Drawn pixels of the Live2D canvas, read right after the model's own frame
// (a callback asked for now runs after the one the model asked for earlier).
struct Pixels {
  int64_t drawn = 0;
  int64_t checksum = 0;
};

Pixels sample(Launcher& app) {
  // The drawing buffer holds a picture only in a frame the model drew in, and
  // on a slow rasteriser the motion skips display frames: up to 60 are tried.
  auto v = app.driver().execute_async(R"(
    const done = arguments[arguments.length - 1];
    const read = (tries) => {
      const c = document.getElementById("l2d-canvas");
      if (!c) return done("{}");
      const gl = c.getContext("webgl");
      const px = new Uint8Array(c.width * c.height * 4);
      gl.readPixels(0, 0, c.width, c.height, gl.RGBA, gl.UNSIGNED_BYTE, px);
      let drawn = 0, checksum = 0;
      for (let i = 0; i < px.length; i += 4) {
        if (px[i + 3]) drawn++;
        checksum = (checksum * 31 + px[i] + 7 * px[i + 1] + 13 * px[i + 3]) % 1000000007;
      }
      if (drawn === 0 && tries > 0) return requestAnimationFrame(() => read(tries - 1));
      done(JSON.stringify({drawn, checksum}));
    };
    requestAnimationFrame(() => read(60));
  )");
  if (!v.ok() || !v->is_string()) return {};
  auto parsed = nlohmann::json::parse(v->as_string());
  return {parsed.value("drawn", int64_t{0}), parsed.value("checksum", int64_t{0})};
}

// Whether the model's pixels change within 10 s (the idle motion plays).
bool moving(Launcher& app) {
  const Pixels first = sample(app);
  for (int i = 0; i < 100; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Pixels next = sample(app);
    if (next.drawn > 0 && next.checksum != first.checksum) return true;
  }
  return false;
}

// Waits for the model on the stage to draw at least `min_pixels` pixels.
bool model_drawn(Launcher& app, int64_t min_pixels) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < end) {
    if (sample(app).drawn >= min_pixels) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

std::string manifest_with_broken_model() {
  auto manifest = nlohmann::ordered_json::parse(devserver::demo_sprite_manifest());
  manifest["characters"].push_back(nlohmann::ordered_json::parse(R"({
    "id": "broken", "name": "Broken", "kind": "live2d",
    "axes": [{"id": "model", "label": "Model", "type": "single",
              "options": [{"id": "m", "label": "M", "model": "broken/broken.model3.json"}]}],
    "expressions": []})"));
  return manifest.dump();
}

TEST(E2eSpritesView, CompositeFromTheArchiveLive2dModelAndADamagedMoc) {
  OwnDisplay display;
  ASSERT_FALSE(display.name().empty());
  devserver::DevServer service({});
  devserver::add_all_routes(service);
  devserver::set_published_sprite_manifest(service, manifest_with_broken_model());
  ASSERT_TRUE(service.start());
  Launcher app({.service_origin = service.origin()});
  ASSERT_OK(app.start());
  sign_in(app, service.origin());

  auto root = app.script("return window.__BRINDLEMOTH__.defaultInstallRoot;");
  ASSERT_OK(root);
  const fs::path folder = fs::path(root->as_string()) / devserver::kSpriteDemoSlug;
  Answer installed = app.invoke("install_game", nlohmann::json{{"slug", devserver::kSpriteDemoSlug},
                                                               {"platform", "pc"},
                                                               {"installDir", folder.string()}}
                                                    .dump());
  ASSERT_TRUE(installed.ok) << installed.error;
  const fs::path sprites = folder / "game/images/sprites";
  ASSERT_TRUE(fs::exists(folder / "game/images.rpa"));
  EXPECT_FALSE(fs::exists(sprites / "wren/coat.png"));  // only inside the archive
  // A moc whose header is right and whose rest is garbage.
  put(sprites / "broken/broken.model3.json", R"({"FileReferences":{"Moc":"broken.moc3"}})");
  std::string garbage = "MOC3\x01";
  for (int i = 0; i < 6000; i++) garbage.push_back(static_cast<char>((i * 7919 + 13) & 0xff));
  put(sprites / "broken/broken.moc3", garbage);

  ASSERT_OK(app.script("location.reload(); return true;"));
  ASSERT_TRUE(wait_for(app, "document.querySelector('.nav-item[data-nav=\"sprites\"]')"));
  click(app, ".nav-item[data-nav=\"sprites\"]");

  // The composite: body loose, outfit and face from images.rpa, all through sprite addresses.
  ASSERT_TRUE(
      wait_for(app, "document.querySelectorAll('.sprite-figure .sprite-layer').length === 3"));
  ASSERT_TRUE(wait_for(app,
                       "[...document.querySelectorAll('.sprite-layer')].every("
                       "(i) => i.complete && i.naturalWidth > 0)"));
  EXPECT_EQ(text_of(app,
                    "[...document.querySelectorAll('.sprite-layer')].map((i) => "
                    "decodeURIComponent(i.src)).join('|')"),
            "sprite://localhost/thimble-theatre/images/sprites/wren/body.png|"
            "sprite://localhost/thimble-theatre/images/sprites/wren/coat.png|"
            "sprite://localhost/thimble-theatre/images/sprites/wren/calm.png");
  EXPECT_EQ(text_of(app, "document.querySelector('.panel-head h2').textContent"), "Wren");
  click(app, ".opt[data-axis=\"outfit\"][data-opt=\"apron\"]");
  ASSERT_TRUE(wait_for(app,
                       "[...document.querySelectorAll('.sprite-layer')].some((i) => "
                       "i.src.endsWith('apron.webp') && i.naturalWidth > 0)"));
  ASSERT_OK(app.screenshot("sprites-composite"));

  // The Live2D sample model draws, and its pixels change while the idle motion plays.
  const std::string window = app.window_id();
  ASSERT_TRUE(focus_window(window));
  click(app, ".cast-row[data-char=\"haru\"]");
  ASSERT_TRUE(wait_for(app, "document.getElementById('l2d-status')?.hidden", 120000))
      << text_of(app, "document.getElementById('l2d-status')?.textContent");
  ASSERT_TRUE(model_drawn(app, 2000));
  EXPECT_TRUE(moving(app));
  ASSERT_OK(app.screenshot("sprites-live2d"));

  // Zoomed in by the tool button while the model moves: the next frames draw it larger.
  const int64_t at_100 = sample(app).drawn;
  click(app, ".tool[data-zoom=\"20\"]");
  click(app, ".tool[data-zoom=\"20\"]");
  ASSERT_TRUE(wait_for(app, "document.getElementById('sprite-zoom')?.textContent === '140%'"));
  EXPECT_GT(sample(app).drawn, at_100 * 13 / 10);
  click(app, "#sprite-zoom");

  // The window hidden, the page is hidden and the model rests; shown again
  // and given the focus, it moves on.
  ASSERT_TRUE(xdotool("windowunmap --sync " + window));
  EXPECT_TRUE(wait_for(app, "document.visibilityState === 'hidden'", 30000));
  ASSERT_TRUE(xdotool("windowmap --sync " + window));
  ASSERT_TRUE(wait_for(app, "document.visibilityState === 'visible'", 30000));
  ASSERT_TRUE(focus_window(window));
  EXPECT_TRUE(moving(app));

  // A damaged moc: the loader's text, and the genuine model draws again afterwards.
  click(app, ".cast-row[data-char=\"broken\"]");
  ASSERT_TRUE(wait_for(app,
                       "document.getElementById('l2d-status')?.textContent.startsWith("
                       "\"Couldn't load Broken: \")",
                       120000));
  EXPECT_EQ(text_of(app, "document.getElementById('l2d-status').textContent"),
            "Couldn't load Broken: Error: CubismMoc.create failed — unsupported moc3?");
  ASSERT_OK(app.screenshot("sprites-live2d-damaged"));
  click(app, ".cast-row[data-char=\"haru\"]");
  ASSERT_TRUE(wait_for(app, "document.getElementById('l2d-status')?.hidden", 120000))
      << text_of(app, "document.getElementById('l2d-status')?.textContent");
  EXPECT_TRUE(model_drawn(app, 2000));
}

}  // namespace
}  // namespace bm::e2e
