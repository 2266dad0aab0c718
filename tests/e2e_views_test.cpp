// The list views in the real window against the local publisher service: the
// demo library's Home, Library, Browse and Calendar drawn with its artwork, and
// an install started from a card. Each screen is saved as a screenshot.
#include <gtest/gtest.h>

#include <string>

#include "devserver/dev_server.h"
#include "launcher_fixture.h"
#include "devserver/routes.h"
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

// Every picture of the view has arrived from the service (none broken, none pending).
constexpr char kArtLoaded[] = R"JS((() => {
  const urls = [...document.querySelectorAll('#ma [data-bg]')].map((el) => el.dataset.bg)
    .concat([...document.querySelectorAll('#ma img')].map((i) => i.src));
  window.__art = window.__art || {};
  for (const u of urls) if (!window.__art[u]) {
    const i = new Image(); window.__art[u] = i; i.src = u;
  }
  return urls.length > 0 &&
    urls.every((u) => window.__art[u].complete && window.__art[u].naturalWidth > 0);
})())JS";

// Saves the screen once its entrance animations have played out.
void shoot(Launcher& app, const std::string& name) {
  EXPECT_TRUE(wait_for(app, "document.getAnimations().every((a) => a.playState !== 'running' || "
                            "a.effect.getTiming().iterations === Infinity)"));
  ASSERT_OK(app.screenshot(name));
}

void go(Launcher& app, const std::string& tab) {
  ASSERT_OK(app.click(".nav-item[data-nav=\"" + tab + "\"]"));
}

TEST(E2eViews, DemoLibraryDrawsHomeLibraryBrowseAndCalendarWithItsArt) {
  devserver::DevServer service({});
  devserver::add_all_routes(service);
  ASSERT_TRUE(service.start());
  Launcher app({.service_origin = service.origin()});
  ASSERT_OK(app.start());
  ASSERT_NO_FATAL_FAILURE(sign_in_and_reload(app, service.origin()));

  // Home: fresh demo releases head the hero; shelves of cards follow, Coming soon among them.
  ASSERT_TRUE(wait_for(app, "document.querySelector('.hero-slide.active .hero-title')"));
  // The first slide: the carousel may have moved on by now on a busy machine.
  EXPECT_EQ(text_of(app, "document.querySelector('.hero-slide .hero-ribbon').textContent"),
            "✦ JUST DROPPEDv0.5.0 · Yesterday");
  EXPECT_TRUE(wait_for(app, "document.querySelectorAll('.hero-dot').length === 3"));
  EXPECT_NE(text_of(app, "[...document.querySelectorAll('.shelf-head h2')].map(h => "
                         "h.textContent).join('|')")
                .find("🗓 Coming soon"),
            std::string::npos);
  EXPECT_EQ(text_of(app, "document.querySelector('.cv[data-slug] .cv-art-bg').dataset.bg"),
            service.origin() + "/demo-art/starlit-ferry/cover.svg");
  ASSERT_TRUE(wait_for(app, kArtLoaded));
  shoot(app, "views-home");

  // Browse: groups of cards; the locked ones are veiled.
  go(app, "browse");
  ASSERT_TRUE(wait_for(app, "document.querySelector('.grid-group .cv')"));
  EXPECT_EQ(text_of(app, "[...document.querySelectorAll('.grid-heading')].map(h => "
                         "h.textContent).join('|')"),
            "✦ New releases|In Development|Completed|Non-NTR");
  EXPECT_TRUE(wait_for(app, "document.querySelectorAll('.cv--locked .cv-veil').length >= 2"));
  ASSERT_TRUE(wait_for(app, kArtLoaded));
  shoot(app, "views-browse");

  // An install from a card's pill runs through the store and lands in the Library.
  ASSERT_OK(app.click(".cv[data-slug=\"saltmarsh-letters\"] .pill"));
  ASSERT_TRUE(wait_for(app, "document.querySelector('.cv[data-slug=\"saltmarsh-letters\"] .pill-play')"));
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

}  // namespace
}  // namespace bm::e2e
