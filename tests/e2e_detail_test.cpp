// A member's main road through a game's page in the real window, against the
// local publisher service: open the game from its card, install it, play and
// stop it, verify and uninstall it, post a review; then Settings offering a
// signed launcher update. A screenshot of each state lands in the build folder.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "devserver/dev_server.h"
#include "launcher_fixture.h"
#include "page_steps.h"
#include "devserver/releases.h"
#include "devserver/routes.h"
#include "service/update/test_support.h"
#include "service_fixture.h"
#include "sign_in.h"
#include "x_window.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kSlug[] = "ember-and-ash";  // released as an archive whose launch target is a script

void click(Launcher& app, const std::string& selector) { ASSERT_OK(app.click(selector)); }

// Presses Tab until the element matching `selector` has the focus.
bool tab_to(Launcher& app, const std::string& selector) {
  for (int i = 0; i < 60; ++i) {
    if (!app.press(key::kTab).ok()) return false;
    auto v = app.script("return !!document.activeElement?.matches(" + js_string(selector) + ");");
    if (v.ok() && v->is_bool() && v->as_bool()) return true;
  }
  return false;
}

// Waits for the primary button to read `label`.
void expect_primary(Launcher& app, const std::string& label) {
  EXPECT_TRUE(until(app, shown("#detail-primary-btn") + "?.innerText === " + js_string(label)))
      << "primary button reads " << text_of(app, "#detail-primary-btn") << ", not " << label;
  EXPECT_EQ(text_of(app, "#detail-primary-bar-btn"), label);
}

// Screenshots wait until every dialog has faded in.
void shot(Launcher& app, const std::string& name) {
  EXPECT_TRUE(until(app,
                    "[...document.querySelectorAll('.modal-overlay, .lightbox')].every(o => "
                    "o.classList.contains('show') && getComputedStyle(o).opacity === '1')"));
  Status saved = app.screenshot("detail-" + name);
  EXPECT_TRUE(saved.ok()) << saved.error();
}

class E2eDetail : public SignedInTest {
 protected:
  E2eDetail() : SignedInTest({.test_keyring = false, .service_data = true, .reload = true}) {}
  LaunchOptions launch_options() const override {
    LaunchOptions o = options();
    o.env.emplace_back("BRINDLEMOTH_UPDATE_PUBKEY", key_.setting);
    return o;
  }

  // The body of the last review the service received.
  std::string posted_review() {
    std::string posted;
    for (const devserver::LoggedRequest& r : service_.requests())
      if (r.method == "POST" && r.path == std::string(devserver::kApiPrefix) + "/review")
        posted = r.body;
    return posted;
  }

  OwnDisplay display_;  // keys from the X server reach this test's window alone
  service::update::testing::KeyPair key_;
};

TEST_F(E2eDetail, InstallPlayStopVerifyUninstallAndReview) {
  Launcher& app = *app_;
  // The service holds the download after its first piece until the page has shown the
  // install running, however slow the machine.
  auto gate = std::make_shared<devserver::Gate>();
  struct Opener {
    std::shared_ptr<devserver::Gate> gate;
    ~Opener() { gate->open(); }
  } opener{gate};
  devserver::release_store(service_).set_knob(std::string(kSlug) + "-2.1.0-pc.zip",
                                              devserver::DownloadKnob{.chunk = 512, .hold = gate});
  ASSERT_OK(app.listen("install-progress"));

  click(app, ".sidebar .nav-item[data-nav=\"browse\"]");
  ASSERT_TRUE(until(app, shown(std::string(".cv[data-slug=\"") + kSlug + "\"] .cv-art")));
  click(app, std::string(".cv[data-slug=\"") + kSlug + "\"] .cv-art");
  ASSERT_TRUE(until(app, shown(".detail-view")));
  EXPECT_EQ(text_of(app, ".detail-title"), "Ember & Ash");
  expect_primary(app, "⬇ Install v2.1.0");
  EXPECT_TRUE(until(app, shown(".detail-reviews .rev")));  // the devserver's demo reviews
  shot(app, "opened");

  click(app, "#detail-primary-btn");
  expect_primary(app, "Installing…");
  EXPECT_TRUE(until(app, shown(".install-bar-progress")));
  shot(app, "installing");
  gate->open();
  expect_primary(app, "▶ Play");
  EXPECT_FALSE(app.events("install-progress").empty());
  const std::string folder = app.home() + "/BrindlemothGames/" + kSlug + "/pc";
  EXPECT_TRUE(fs::exists(folder + "/" + kSlug + ".exe")) << folder;
  EXPECT_EQ(text_of(app, ".install-bar-info .install-path"), folder);
  shot(app, "installed");

  click(app, "#detail-primary-btn");
  expect_primary(app, "■ Stop");
  EXPECT_EQ(text_of(app, ".badge-playing"), "● Running");
  EXPECT_EQ(app.invoke("running_games").value.dump(), std::string("[\"") + kSlug + "|pc\"]");
  shot(app, "playing");

  click(app, "#detail-primary-bar-btn");
  expect_primary(app, "▶ Play");
  EXPECT_EQ(app.invoke("running_games").value.dump(), "[]");
  // Closing the game offers to rate it; not now.
  ASSERT_TRUE(until(app, shown(".rate-overlay.show .rate-dismiss")));
  shot(app, "rate-on-close");
  click(app, ".rate-overlay .rate-dismiss");
  EXPECT_TRUE(until(app, "!document.querySelector('.rate-overlay')"));
  EXPECT_EQ(app.script("return localStorage.getItem('zrk_rateskip:ember-and-ash@2.1.0');")
                ->as_string(),
            "1");

  click(app, "#verify-btn");
  auto verified = take_message(app);
  EXPECT_EQ(verified, (std::pair<std::string, std::string>{"Verify", "All files OK."}));
  shot(app, "verified");
  close_dialog(app);

  click(app, "#uninstall-btn");
  ASSERT_TRUE(until(app, shown(".modal-overlay.show [data-act=\"ok\"]")));
  EXPECT_EQ(text_of(app, ".modal-overlay.show h3"), "Uninstall Ember & Ash?");
  shot(app, "uninstall-confirm");
  click(app, ".modal-overlay.show [data-act=\"ok\"]");
  expect_primary(app, "⬇ Install v2.1.0");
  EXPECT_FALSE(fs::exists(folder));
  // Nothing of the game is left in the games folder, which stays.
  EXPECT_FALSE(fs::exists(fs::path(folder).parent_path())) << folder;
  EXPECT_TRUE(fs::is_directory(app.home() + "/BrindlemothGames"));
  EXPECT_EQ(app.invoke("installed_records").value.dump(), "[]");

  // A review of the catalogue version, posted to the service and shown back.
  service_.clear_requests();
  click(app, ".rev-rate");
  ASSERT_TRUE(until(app, shown(".rate-overlay.show .star-btn[data-star=\"5\"]")));
  click(app, ".rate-overlay .star-btn[data-star=\"5\"]");
  ASSERT_OK(app.type_into("#rate-text", "Forged in fire :Ember_Spark:"));
  shot(app, "rating");
  click(app, ".rate-overlay .rate-save");
  EXPECT_TRUE(until(app, "!document.querySelector('.rate-overlay')"));
  EXPECT_EQ(posted_review(),
            R"({"perspective":"All Perspectives","rating":5.0,"review_text":"Forged in fire )"
            R"(:Ember_Spark:","slug":"ember-and-ash","version":"2.1.0"})");
  EXPECT_TRUE(until(app, "[...document.querySelectorAll('.rev-name')].some(e => e.innerText === "
                         "'Demo Member')"));
  EXPECT_EQ(text_of(app, ".rev-rate"), "Edit your review");
  // To the foot of the page by keyboard, from a control inside it.
  ASSERT_TRUE(tab_to(app, ".rev-rate"));
  ASSERT_OK(app.press(key::kEnd));
  EXPECT_TRUE(until(app, "[...document.querySelectorAll('.rev-text img.emote')].every(i => "
                         "i.complete && i.naturalWidth === 32)"))
      << "the emote pictures of the service did not load";
  shot(app, "reviewed");
}

// The leading number of a text such as "3 reviews".
int count_in(const std::string& text) {
  return text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ? -1 : std::stoi(text);
}

// The review saved from the prompt after play shows on the game's page, which the
// member never left: the review itself, its count and the button to edit it.
TEST_F(E2eDetail, AReviewSavedFromTheAfterPlayPromptShowsOnThePageAtOnce) {
  Launcher& app = *app_;
  click(app, ".sidebar .nav-item[data-nav=\"browse\"]");
  click(app, std::string(".cv[data-slug=\"") + kSlug + "\"] .cv-art");
  ASSERT_TRUE(until(app, shown(".detail-reviews .rev")));  // the devserver's demo reviews
  EXPECT_EQ(text_of(app, ".rev-rate"), "Rate this game");
  const int reviews = count_in(text_of(app, ".rev-count"));
  const int ratings = count_in(text_of(app, ".ov-count"));
  ASSERT_GT(reviews, 0);
  ASSERT_GT(ratings, 0);

  click(app, "#detail-primary-btn");
  expect_primary(app, "▶ Play");
  click(app, "#detail-primary-btn");
  expect_primary(app, "■ Stop");
  click(app, "#detail-primary-bar-btn");
  expect_primary(app, "▶ Play");

  // The prompt, by the keyboard alone: four stars, a text, Save.
  ASSERT_TRUE(until(app, shown(".rate-overlay.show") + "?.contains(document.activeElement)"));
  ASSERT_TRUE(tab_to(app, ".rate-overlay .star-btn[data-star=\"4\"]"));
  ASSERT_OK(app.press(key::kEnter));
  EXPECT_TRUE(until(app, shown(".rate-overlay .rate-hint") + ".innerText === 'Great'"));
  ASSERT_TRUE(tab_to(app, ".rate-overlay #rate-text"));
  ASSERT_OK(app.type_into("#rate-text", "Warm all the way through"));
  ASSERT_TRUE(tab_to(app, ".rate-overlay .rate-save"));
  ASSERT_OK(app.press(key::kEnter));
  EXPECT_TRUE(until(app, "!document.querySelector('.rate-overlay')"));
  EXPECT_EQ(posted_review(),
            R"({"perspective":"All Perspectives","rating":4.0,"review_text":"Warm all the way )"
            R"(through","slug":"ember-and-ash","version":"2.1.0"})");

  // Still the same page: nothing was clicked since the game stopped.
  EXPECT_TRUE(until(app, shown(".rev-rate") + ".innerText === 'Edit your review'"))
      << "the page offers " << text_of(app, ".rev-rate");
  EXPECT_TRUE(until(app,
                    "[...document.querySelectorAll('.rev-text')].some(e => e.innerText === "
                    "'Warm all the way through')"));
  EXPECT_EQ(text_of(app, ".rev-count"), std::to_string(reviews + 1) + " reviews");
  EXPECT_EQ(text_of(app, ".ov-count"), std::to_string(ratings + 1) + " ratings");
  EXPECT_EQ(text_of(app, ".detail-title"), "Ember & Ash");
  ASSERT_TRUE(tab_to(app, ".rev-rate"));
  shot(app, "reviewed-after-play");
}

// Rating by the pointer, the way the stars are drawn and repainted under it in this
// engine; the way there and the screenshots by the keyboard.
TEST_F(E2eDetail, EachStarTakesAPointerClickAndTheKeyboardReachesTheRest) {
  Launcher& app = *app_;
  ASSERT_TRUE(tab_to(app, ".nav-item[data-nav=\"browse\"]"));
  ASSERT_OK(app.press(key::kEnter));
  click(app, std::string(".cv[data-slug=\"") + kSlug + "\"] .cv-art");
  // The reviews may answer at any moment from here on; the focus stays where Tab put it.
  ASSERT_TRUE(until(app, shown(".media-thumb[alt=\"Screenshot 2\"]")));

  ASSERT_TRUE(tab_to(app, ".media-thumb[alt=\"Screenshot 2\"]"));
  ASSERT_OK(app.press(key::kEnter));
  ASSERT_TRUE(until(app, shown(".lightbox.show img")));
  EXPECT_EQ(app.script("return document.querySelector('.lightbox img').src === "
                       "document.querySelector('.media-thumb[alt=\"Screenshot 2\"]').src;")
                ->as_bool(),
            true);
  ASSERT_OK(app.press(key::kEscape));
  EXPECT_TRUE(until(app, "!document.querySelector('.lightbox') && "
                         "document.activeElement?.alt === 'Screenshot 2'"));

  const char* labels[] = {"", "Hated it", "Meh", "Good", "Great", "Loved it"};
  const std::string text = "Five stars, one at a time";
  ASSERT_TRUE(until(app, shown(".detail-reviews .rev-rate")));
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE("star " + std::to_string(n));
    service_.clear_requests();
    click(app, ".rev-rate");
    ASSERT_TRUE(until(app, shown(".rate-overlay.show .rate-modal")));
    if (n == 1) {
      ASSERT_OK(app.type_into("#rate-text", text));
      // Escape closes the picker and leaves the dialog with what was typed.
      click(app, ".rate-overlay .rate-emote");
      ASSERT_TRUE(until(app, shown(".emote-pop .emote-search")));
      ASSERT_OK(app.press(key::kEscape));
      EXPECT_TRUE(until(app, "!document.querySelector('.emote-pop')"));
      EXPECT_TRUE(until(app, shown(".rate-overlay.show #rate-text") + ".value === " + js_string(text)));
    }
    // The pointer crosses every star, repainting them, before it presses one.
    for (int star = 1; star <= 5; ++star)
      ASSERT_OK(app.hover(".rate-overlay .star-btn[data-star=\"" + std::to_string(star) + "\"]"));
    ASSERT_OK(app.pointer_click(".rate-overlay .star-btn[data-star=\"" + std::to_string(n) + "\"]"));
    EXPECT_TRUE(until(app, shown(".rate-overlay .rate-hint") + ".innerText === " +
                               js_string(labels[n])))
        << "the hint reads " << text_of(app, ".rate-overlay .rate-hint");
    if (n == 1) shot(app, "rating-by-pointer");
    click(app, ".rate-overlay .rate-save");
    ASSERT_TRUE(until(app, "!document.querySelector('.rate-overlay')"));
    EXPECT_EQ(posted_review(), R"({"perspective":"All Perspectives","rating":)" + std::to_string(n) +
                          R"(.0,"review_text":")" + text +
                          R"(","slug":"ember-and-ash","version":"2.1.0"})");
    ASSERT_TRUE(until(app, shown(".rev-rate") + ".innerText === 'Edit your review'"));
  }
}

// Shift+Tab pressed on the desktop's keyboard, through the X server: this engine
// hands it to the page as the key "Unidentified" with the code "Tab". Round each
// dialog and the image viewer and once more, the focus never leaves the layer.
TEST_F(E2eDetail, ShiftTabFromTheKeyboardStaysInsideEachDialog) {
  Launcher& app = *app_;
  click(app, ".sidebar .nav-item[data-nav=\"browse\"]");
  click(app, std::string(".cv[data-slug=\"") + kSlug + "\"] .cv-art");
  ASSERT_TRUE(until(app, shown(".detail-reviews .rev-rate")));
  const std::string window = app.window_id();
  ASSERT_FALSE(window.empty());
  ASSERT_OK(app.script(
      "window.bmTabs = []; window.bmTabKeys = new Set();"
      "addEventListener('keydown', e => { if (e.code === 'Tab') bmTabKeys.add(e.key); }, true);"
      "addEventListener('keyup', e => { if (e.code === 'Tab') bmTabs.push(e.key); }, true);"
      "return null;"));

  struct Layer {
    const char* name;
    const char* opener;
    const char* root;
    int controls;
  };
  const Layer layers[] = {
      {"patch notes", "#detail-notes-btn", ".modal-overlay", 1},
      {"rating", ".rev-rate", ".rate-overlay", 10},
      {"image viewer", ".media-thumb[alt=\"Screenshot 2\"]", ".lightbox", 0},
  };
  int pressed = 0;
  for (const Layer& layer : layers) {
    SCOPED_TRACE(layer.name);
    click(app, layer.opener);
    // The layer has the focus from its opening on; its fade-in is no matter here.
    ASSERT_TRUE(until(app, shown(layer.root) + "?.contains(document.activeElement)"));
    for (int i = 0; i <= layer.controls; ++i) {
      ASSERT_TRUE(xdotool("windowfocus --sync " + window + " key shift+Tab"));
      // The page has had the key once its release arrived.
      ASSERT_TRUE(until(app, "bmTabs.length === " + std::to_string(++pressed)));
      auto where = app.script("const a = document.activeElement; return " + shown(layer.root) +
                              "?.contains(a) ? 'inside' : (a?.outerHTML ?? 'none').slice(0, 80);");
      ASSERT_OK(where);
      EXPECT_EQ(where->as_string(), "inside") << "after Shift+Tab " << i + 1;
    }
    ASSERT_OK(app.press(key::kEscape));
    ASSERT_TRUE(until(app, "!document.querySelector('.modal-overlay, .lightbox')"));
  }
  auto keys = app.script("return [...bmTabKeys].join();");
  ASSERT_OK(keys);
  RecordProperty("shift_tab_key", keys->as_string());
}

TEST_F(E2eDetail, SettingsOfferASignedLauncherUpdate) {
  Launcher& app = *app_;
  const fs::path release = service_data_.root() / "launcher";
  fs::create_directories(release);
  service::update::testing::spit(release / "version", "0.9.0");
  service::update::testing::spit(release / "notes", "Faster installs.\nA calmer update banner.");
  service::update::testing::spit(release / "linux-x86_64", "not really a launcher");
  key_.sign(release / "linux-x86_64");

  click(app, ".sidebar .nav-item[data-nav=\"settings\"]");
  ASSERT_TRUE(until(app, shown("#check-update-btn")));
  EXPECT_TRUE(until(app, shown("#app-version") + ".innerText === 'v0.8.14'"));
  shot(app, "settings");

  click(app, "#check-update-btn");
  ASSERT_TRUE(until(app, shown(".update-modal .update-version")));
  EXPECT_EQ(text_of(app, ".update-version"), "Brindlemoth Launcher v0.9.0");
  shot(app, "update-offered");
  auto notes = app.script(
      "const n = document.querySelector('.update-notes');"
      "return JSON.stringify([n.textContent, getComputedStyle(n).whiteSpace]);");
  ASSERT_OK(notes);
  EXPECT_EQ(notes->as_string(), R"(["Faster installs.\nA calmer update banner.","pre-line"])");
  click(app, ".update-modal [data-act=\"later\"]");
  EXPECT_TRUE(until(app, "!document.querySelector('.modal-overlay')"));
}

// The reviews of a game as the service answers them: one written review per version given.
std::string reviews_answer(const std::vector<std::string>& versions) {
  std::string items;
  for (size_t i = 0; i < versions.size(); ++i)
    items += std::string(i ? "," : "") + R"({"author":"Reader )" + std::to_string(i) +
             R"(","rating":4,"reviewText":"Read on )" + versions[i] + R"(","gameVersion":")" +
             versions[i] + R"(","perspective":"","createdAt":1700000000})";
  return R"({"summary":{"avg":4,"ratingCount":)" + std::to_string(versions.size()) +
         R"(},"reviews":[)" + items + R"(],"mine":[],"distribution":[0,0,0,)" +
         std::to_string(versions.size()) + "]}";
}

devserver::Scripted reviews_scripted(const std::vector<std::string>& versions, int delay_ms = 0) {
  devserver::Scripted answer;
  answer.body = reviews_answer(versions);
  answer.delay_ms = delay_ms;
  return answer;
}

// A version picked from the reviews' filter menu, by a tap and the keys, while the
// reviews read again on the page's opening arrive under the open menu: the page lives
// on, shows the version picked and that version's reviews as last answered.
TEST_F(E2eDetail, AReviewsFilterPickedWhileReviewsArriveKeepsThePage) {
  Launcher& app = *app_;
  const std::string path = std::string(devserver::kApiPrefix) + "/reviews";
  constexpr int kLate = 4000;
  service_.script(path, reviews_scripted({"1.2", "1.0", "1.2"}));
  service_.script(path, reviews_scripted({"1.2", "1.0", "1.2", "1.1", "1.2"}, kLate));
  auto reads = [&] {
    int n = 0;
    for (const devserver::LoggedRequest& r : service_.requests()) n += r.path == path;
    return n;
  };
  const std::string card = std::string(".cv[data-slug=\"") + kSlug + "\"] .cv-art";
  click(app, ".sidebar .nav-item[data-nav=\"browse\"]");
  click(app, card);
  ASSERT_TRUE(until(app, shown("#rev-fver")));
  // Opened again, the page shows the reviews it has while it reads them anew.
  click(app, "#detail-back");
  click(app, card);
  ASSERT_TRUE(until(app, shown("#rev-fver")));
  for (int i = 0; i < 100 && reads() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(reads(), 2);
  const auto asked = std::chrono::steady_clock::now();
  // The select the member taps is the one that shows the choice: no drawing replaces it.
  ASSERT_OK(app.script(
      "window.__bmSamePage = true; document.querySelector('#rev-fver').__bmTapped = true;"
      " return null;"));
  const std::vector<pid_t> web = app.web_processes();
  ASSERT_FALSE(web.empty());

  ASSERT_OK(
      app.script("document.querySelector('#rev-fver').scrollIntoView({block: 'center', behavior: "
                 "'instant'}); return null;"));
  // The tap opens the menu; the late answer comes in while it is open; Down and Enter pick.
  ASSERT_OK(app.pointer_click("#rev-fver"));
  std::this_thread::sleep_until(asked + std::chrono::milliseconds(kLate + 1500));
  ASSERT_OK(app.press(key::kDown));
  ASSERT_OK(app.press(key::kEnter));

  EXPECT_TRUE(until(
      app,
      shown("#rev-fver") + "?.value === '1.2' && document.querySelectorAll('.rev').length === 3",
      15000))
      << "the filter reads " << text_of(app, "#rev-fver")
      << "; the list: " << text_of(app, ".rev-list");
  EXPECT_EQ(text_of(app, ".rev-count"), "5 reviews");
  auto tapped = app.script("return document.querySelector('#rev-fver').__bmTapped === true;");
  EXPECT_TRUE(tapped.ok() && tapped->is_bool() && tapped->as_bool())
      << "the select was drawn anew under its menu";
  auto same = app.script("return window.__bmSamePage === true;");
  EXPECT_TRUE(same.ok() && same->is_bool() && same->as_bool()) << "the page was loaded again";
  EXPECT_EQ(app.web_processes(), web) << "the page's web process ended";
}

// A press on the install bar's Install held while the page's reviews arrive above
// the bar, released after: the click acts once, on the button pressed, as if nothing
// had come in between (drawn under the press, the reviews would move the bar away).
TEST_F(E2eDetail, AClickWhosePressAndReleaseStraddleAStoreChangeActsOnce) {
  Launcher& app = *app_;
  // Late enough for the press to come first on a loaded machine.
  constexpr int kLate = 15000;
  service_.script(std::string(devserver::kApiPrefix) + "/reviews",
                  reviews_scripted({"1.2", "1.0", "1.2", "1.0"}, kLate));
  click(app, ".sidebar .nav-item[data-nav=\"browse\"]");
  click(app, std::string(".cv[data-slug=\"") + kSlug + "\"] .cv-art");
  ASSERT_TRUE(until(app, shown("#detail-primary-bar-btn")));
  ASSERT_TRUE(
      until(app, "document.querySelector('.detail-reviews')?.innerText.includes('Loading')"));
  ASSERT_OK(
      app.script("document.querySelector('#detail-primary-bar-btn').scrollIntoView({block: 'end', "
                 "behavior: 'instant'});"
                 " return null;"));
  ASSERT_OK(app.press_and_hold("#detail-primary-bar-btn", kLate + 2000));
  ASSERT_TRUE(until(app, shown(".detail-reviews .rev")))
      << "the reviews never came: " << text_of(app, ".detail-reviews");
  // Acted twice, the install would have been started and cancelled.
  ASSERT_TRUE(until(
      app,
      "['Installing…', '▶ Play'].includes(" + shown("#detail-primary-bar-btn") + "?.innerText)",
      15000))
      << "the bar's button reads " << text_of(app, "#detail-primary-bar-btn");
  EXPECT_TRUE(until(app, shown("#detail-primary-btn") + "?.innerText === '▶ Play'", 120000))
      << "the install did not end: " << text_of(app, "#detail-primary-btn");
}

// A single-file release: its card and its page both offer its folder, the page says
// in one line why it has no Play, and on a desktop with no program for folders the
// member reads so in words, with the folder's path to copy.
TEST_F(E2eDetail, ASingleFileReleaseOffersItsFolderEverywhereAndSaysWhyNotPlay) {
  Launcher& app = *app_;
  const std::string card = ".cv[data-slug=\"saltmarsh-letters\"]";
  click(app, ".sidebar .nav-item[data-nav=\"browse\"]");
  click(app, card + " .cv-art");
  click(app, "#detail-primary-btn");
  expect_primary(app, "📂 Reveal in folder");
  EXPECT_EQ(text_of(app, ".detail-no-play"),
            "No Play: this release is a single file the launcher doesn't start. Open its folder "
            "to run it.");
  const std::string folder = text_of(app, ".install-bar-info .install-path");
  click(app, "#detail-primary-btn");
  auto [title, text] = take_message(app);
  EXPECT_EQ(title, "Couldn't open folder");
  EXPECT_EQ(text,
            "No program to open folders is set up on this desktop.\nThe game's folder, to "
            "open by hand:\n" +
                folder);
  close_dialog(app);

  click(app, "#detail-back");
  ASSERT_TRUE(until(app, shown(card + " .pill")));
  EXPECT_EQ(text_of(app, card + " .pill"), "📂 Reveal");
  click(app, card + " .pill");
  EXPECT_EQ(take_message(app).first, "Couldn't open folder");
  close_dialog(app);
}

}  // namespace
}  // namespace bm::e2e
