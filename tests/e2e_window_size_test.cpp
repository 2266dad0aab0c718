// The window's first size on a small laptop: a screen of its own, 1366 × 768,
// whose top bar and bottom panel leave 699 px to windows, less than the
// configured minimum height.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "launcher_fixture.h"
#include "page_steps.h"
#include "service_fixture.h"
#include "sign_in.h"
#include "x_window.h"

namespace bm::e2e {
namespace {

constexpr int kTop = 32, kWidth = 1366, kHeight = 699;  // the work area between the panels

// The element's box in the page, as [left, top, right, bottom].
std::string box_of(Launcher& app, const std::string& selector) {
  auto v = app.script("const r = " + shown(selector) +
                      ".getBoundingClientRect();"
                      "return JSON.stringify([r.left, r.top, r.right, r.bottom].map(Math.round));");
  return v.ok() && v->is_string() ? v->as_string() : "<none>";
}

// Whether the element lies whole inside the page's viewport.
bool in_view(Launcher& app, const std::string& selector) {
  return until(app,
               "(() => { const r = " + shown(selector) +
                   "?.getBoundingClientRect(); return !!r && r.width > 0 && r.left >= 0 && "
                   "r.top >= 0 && Math.round(r.right) <= innerWidth && Math.round(r.bottom) <= "
                   "innerHeight; })()");
}

class E2eWindowSize : public ServiceTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(display_.name().empty()) << "Xvfb did not start";
    ASSERT_TRUE(set_work_area(0, kTop, kWidth, kHeight));
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    app_ = std::make_unique<Launcher>(options());
    ASSERT_OK(app_->start());
    ASSERT_NO_FATAL_FAILURE(sign_in_and_reload(*app_, service_.origin()));
    ASSERT_TRUE(until(*app_, shown(".app-shell"), 30000)) << text_of(*app_, "body");
  }
  OwnDisplay display_{"1366x768x24"};
  std::unique_ptr<Launcher> app_;  // ends before its display does
};

TEST_F(E2eWindowSize, OpensWithinTheWorkAreaOfASmallLaptop) {
  Launcher& app = *app_;
  // The whole window lies within the work area: the configured 1380 × 880 and the
  // minimum height of 720 gave way.
  auto rect = app.driver().window_rect();
  ASSERT_OK(rect);
  const auto at = [&](const char* key) { return static_cast<int>(rect->find(key)->as_double()); };
  EXPECT_GE(at("x"), 0) << rect->dump();
  EXPECT_GE(at("y"), kTop) << rect->dump();
  EXPECT_LE(at("x") + at("width"), kWidth) << rect->dump();
  EXPECT_LE(at("y") + at("height"), kTop + kHeight) << rect->dump();
  auto inner = app.script("return [innerWidth, innerHeight];");
  ASSERT_OK(inner);
  EXPECT_EQ(inner->dump(), "[1366,699]");

  // The sidebar's foot is on screen, and a game page's install bar.
  EXPECT_TRUE(in_view(app, "#logout-btn")) << box_of(app, "#logout-btn") << " in " << inner->dump();
  EXPECT_TRUE(in_view(app, ".sidebar .refresh-btn")) << box_of(app, ".sidebar .refresh-btn");
  ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"browse\"]"));
  ASSERT_TRUE(until(app, shown(".cv .cv-art")));
  ASSERT_OK(app.click(".cv .cv-art"));
  ASSERT_TRUE(until(app, shown(".detail-view .install-bar")));
  // The bar closes the page: the member scrolls to its foot by keyboard, once the
  // reviews (the service's demo ones) have made the page as long as it gets.
  ASSERT_TRUE(until(app, shown(".detail-reviews .rev")));
  ASSERT_OK(app.click(".detail-title"));
  ASSERT_OK(app.press(key::kEnd));
  EXPECT_TRUE(in_view(app, ".install-bar")) << box_of(app, ".install-bar");
  EXPECT_TRUE(in_view(app, "#detail-primary-bar-btn")) << box_of(app, "#detail-primary-bar-btn");
  ASSERT_OK(app.screenshot("window-size-1366x768"));

  // A size the member chooses later is kept, down to the minimum that gave way.
  ASSERT_OK(app.driver().set_window_rect(1100, 600));
  auto chosen = app.script_until("return [innerWidth, innerHeight];", "[1100,699]");
  ASSERT_OK(chosen);
  EXPECT_EQ(chosen->dump(), "[1100,699]");
}

}  // namespace
}  // namespace bm::e2e
