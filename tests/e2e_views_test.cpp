// The list views in the real window against the local publisher service: the
// demo library's Home, Library, Browse and Calendar drawn with its artwork, that
// artwork fitting the views' frames, and an install started from a card. Each
// screen is saved as a screenshot.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devserver/dev_server.h"
#include "devserver/routes.h"
#include "service_fixture.h"
#include "sign_in.h"

namespace bm::e2e {
namespace {

// Polls a script (an expression) until it answers true; false when time runs out.
bool wait_for(Launcher& app, const std::string& condition, int timeout_ms = 30000) {
  return app.wait_until(condition, timeout_ms).ok();
}

std::string text_of(Launcher& app, const std::string& js) {
  auto v = app.script("return String(" + js + ");");
  return v.ok() && v->is_string() ? v->as_string() : "";
}

// Every picture of the view, inline backgrounds (the game page's hero) included,
// has arrived from the service (none broken, none pending).
constexpr char kArtLoaded[] = R"JS((() => {
  const inline = [...document.querySelectorAll('#ma [style*="background-image"]')]
    .map((el) => /url\("?([^")]*)"?\)/.exec(el.style.backgroundImage)?.[1]).filter(Boolean);
  const urls = [...document.querySelectorAll('#ma [data-bg]')].map((el) => el.dataset.bg)
    .concat([...document.querySelectorAll('#ma img')].map((i) => i.src), inline);
  window.__art = window.__art || {};
  for (const u of urls) if (!window.__art[u]) {
    const i = new Image(); window.__art[u] = i; i.src = u;
  }
  return urls.length > 0 &&
    urls.every((u) => window.__art[u].complete && window.__art[u].naturalWidth > 0);
})())JS";

// Saves the screen once its entrance animations have played out.
void shoot(Launcher& app, const std::string& name) {
  EXPECT_TRUE(wait_for(app,
                       "document.getAnimations().every((a) => a.playState !== 'running' || "
                       "a.effect.getTiming().iterations === Infinity)"));
  ASSERT_OK(app.screenshot(name));
}

void go(Launcher& app, const std::string& tab) {
  ASSERT_OK(app.click(".nav-item[data-nav=\"" + tab + "\"]"));
}

// The demo library's service and a launcher signed in to it.
class E2eViews : public SignedInTest {
 protected:
  E2eViews() : SignedInTest({.test_keyring = false, .reload = true}) {}
};

TEST_F(E2eViews, DemoLibraryDrawsHomeLibraryBrowseAndCalendarWithItsArt) {
  Launcher& app = *app_;

  // Home: fresh demo releases head the hero; shelves of cards follow, Coming soon among them.
  ASSERT_TRUE(wait_for(app, "document.querySelector('.hero-slide.active .hero-title')"));
  // The first slide: the carousel may have moved on by now on a busy machine.
  EXPECT_EQ(text_of(app, "document.querySelector('.hero-slide .hero-ribbon').textContent"),
            "✦ JUST DROPPEDv0.5.0 · Yesterday");
  EXPECT_TRUE(wait_for(app, "document.querySelectorAll('.hero-dot').length === 3"));
  EXPECT_NE(text_of(app,
                    "[...document.querySelectorAll('.shelf-head h2')].map(h => "
                    "h.textContent).join('|')")
                .find("🗓 Coming soon"),
            std::string::npos);
  EXPECT_EQ(text_of(app, "document.querySelector('.cv[data-slug] .cv-art-bg').dataset.bg"),
            service_.origin() + "/demo-art/starlit-ferry/cover.jpg");
  ASSERT_TRUE(wait_for(app, kArtLoaded));
  shoot(app, "views-home");

  // Browse: groups of cards; the locked ones are veiled.
  go(app, "browse");
  ASSERT_TRUE(wait_for(app, "document.querySelector('.grid-group .cv')"));
  EXPECT_EQ(text_of(app,
                    "[...document.querySelectorAll('.grid-heading')].map(h => "
                    "h.textContent).join('|')"),
            "✦ New releases|In Development|Completed|Non-NTR");
  EXPECT_TRUE(wait_for(app, "document.querySelectorAll('.cv--locked .cv-veil').length >= 2"));
  ASSERT_TRUE(wait_for(app, kArtLoaded));
  shoot(app, "views-browse");

  // An install from a card's pill runs through the store and lands in the Library.
  ASSERT_OK(app.click(".cv[data-slug=\"saltmarsh-letters\"] .pill"));
  ASSERT_TRUE(
      wait_for(app, "document.querySelector('.cv[data-slug=\"saltmarsh-letters\"] .pill-play')"));
  go(app, "library");
  ASSERT_TRUE(wait_for(app, "document.querySelector('.library-scroll .cv')"));
  EXPECT_EQ(text_of(app, "document.querySelector('.tab-sub').textContent"),
            "Games installed on this device · 1.");
  ASSERT_TRUE(wait_for(app, kArtLoaded));
  shoot(app, "views-library");

  // Calendar: days with their rows and covers, today's release marked.
  go(app, "calendar");
  ASSERT_TRUE(wait_for(app, "document.querySelector('.cal-row')"));
  EXPECT_TRUE(wait_for(app, "document.querySelector('.cal-when.cal-when-today')"));
  EXPECT_TRUE(wait_for(app, "document.querySelector('.cal-when.cal-when-past')"));
  ASSERT_TRUE(wait_for(app, kArtLoaded));
  shoot(app, "views-calendar");

  go(app, "downloads");
  ASSERT_TRUE(wait_for(app, "document.querySelector('#ma .empty-state')"));
  shoot(app, "views-downloads");
}

// The boxes of a picture's lettering (its SVG text elements), as the window's
// fonts draw them, in fractions of the picture: "x0 y0 x1 y1" each.
constexpr char kLetteringBoxes[] = R"JS(
  const holder = document.body.appendChild(document.createElement('div'));
  holder.style.cssText = 'position:fixed;left:-20000px;top:0;visibility:hidden';
  holder.innerHTML = arguments[0];
  const svg = holder.querySelector('svg');
  const [, , w, h] = svg.getAttribute('viewBox').split(' ').map(Number);
  const boxes = [...svg.querySelectorAll('text')].map((t) => {
    const b = t.getBBox();
    return [b.x / w, b.y / h, (b.x + b.width) / w, (b.y + b.height) / h]
      .map((v) => v.toFixed(3)).join(' ');
  });
  holder.remove();
  return boxes;)JS";

// What of the covers and banners the views showed (loaded by kArtLoaded),
// read from the drawing each picture is made of, breaks its frame: a banner's lettering at all (the
// heroes set their own title and chips on it and crop it to their shape), a cover's lettering
// outside the safe area (the cards zoom their cover on hover and set badges at its corners).
std::vector<std::string> art_faults(Launcher& app, const std::string& origin, int& pictures) {
  auto v = app.script(
      "return Object.keys(window.__art || {}).filter((u) => /\\/(cover|banner)\\.jpg$/.test(u));");
  pictures = 0;
  if (!v.ok() || !v->is_array()) return {"<no pictures>"};
  std::vector<std::string> faults;
  httplib::Client site(origin);
  for (const json::Value& url : v->as_array()) {
    const std::string picture = url.as_string().substr(origin.size());
    const std::string path = picture.substr(0, picture.size() - 4) + ".svg";
    auto shown = site.Get(picture);
    if (!shown || shown->status != 200 || shown->get_header_value("Content-Type") != "image/jpeg") {
      faults.push_back(picture + ": not served as a JPEG picture");
      continue;
    }
    auto got = site.Get(path);
    auto boxes = got && got->status == 200
                     ? app.script(kLetteringBoxes, json::Value(json::Array{json::Value(got->body)}))
                     : Result<json::Value>(Err("not served"));
    if (!boxes.ok() || !boxes->is_array()) {
      faults.push_back(path + ": " + (boxes.ok() ? boxes->dump() : boxes.error()));
      continue;
    }
    ++pictures;
    const bool cover = path.ends_with("/cover.svg");
    for (const json::Value& box : boxes->as_array()) {
      double x0, y0, x1, y1;
      std::istringstream(box.as_string()) >> x0 >> y0 >> x1 >> y1;
      if (!cover || x0 < 0.08 || x1 > 0.92 || y0 < 0.2 || y1 > 0.88)
        faults.push_back(path + ": lettering at " + box.as_string());
    }
  }
  return faults;
}

// The demo's art is what a publisher's would be, at the smallest and at a large
// window: Browse's cards show whole titles on their covers, and the heroes of Home
// and the game page set their title and chips on banners without lettering.
TEST_F(E2eViews, DemoArtFitsItsFramesAtEveryWindowSize) {
  Launcher& app = *app_;

  const struct {
    int width, height;
    const char* size;
  } sizes[] = {{1080, 720, "[1080,720]"}, {1920, 1080, "[1920,1080]"}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.size);
    const std::string tag = "-" + std::to_string(s.width) + "x" + std::to_string(s.height);
    ASSERT_OK(app.driver().set_window_rect(s.width, s.height));
    ASSERT_OK(app.script_until("return [window.innerWidth, window.innerHeight];", s.size));

    go(app, "home");
    ASSERT_TRUE(wait_for(app, "document.querySelector('.hero-slide.active .hero-title')"));
    ASSERT_TRUE(wait_for(app, kArtLoaded));
    shoot(app, "views-art-home" + tag);

    go(app, "browse");
    ASSERT_TRUE(wait_for(app, "document.querySelector('.grid-group .cv')"));
    ASSERT_TRUE(wait_for(app, kArtLoaded));
    shoot(app, "views-art-browse" + tag);

    ASSERT_OK(app.click(".cv[data-slug=\"the-quiet-orchard\"] .cv-art"));
    ASSERT_TRUE(wait_for(app, "document.querySelector('.detail-hero--img .detail-title')"));
    ASSERT_TRUE(wait_for(app, kArtLoaded));
    shoot(app, "views-art-game" + tag);
  }
  // The covers of every demo game and the banners of the heroes shown.
  int pictures = 0;
  EXPECT_EQ(art_faults(app, service_.origin(), pictures), std::vector<std::string>{});
  EXPECT_GE(pictures, 7);
}

}  // namespace
}  // namespace bm::e2e
