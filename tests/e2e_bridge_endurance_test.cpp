// The launcher through a long evening of use, in the real window: floods of
// answers with idle pauses between them, an answer that comes long after its
// call, answers of several MB, and an update of thousands of small files.
// WebKit drops the script context it keeps for its own values after a few
// idle seconds; the launcher must outlive every such moment.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "devserver/dev_server.h"
#include "devserver/releases.h"
#include "devserver/routes.h"
#include "launcher_fixture.h"
#include "page_steps.h"
#include "platform/http.h"
#include "scratch_files.h"
#include "service_fixture.h"
#include "sign_in.h"

namespace bm::e2e {
namespace {

using std::chrono::seconds;

constexpr char kSlug[] = "lantern-keep";  // released as a file set

// Asks `os_platform` `size` times at once, `bursts` times over, and answers
// how many answers came right and the first few that did not.
constexpr char kBurstsScript[] = R"JS(
  const [bursts, size, done] = arguments;
  (async () => {
    let right = 0;
    const wrong = [];
    for (let b = 0; b < bursts; ++b) {
      const calls = [];
      for (let i = 0; i < size; ++i) calls.push(window.__BRINDLEMOTH__.invoke("os_platform"));
      for (const r of await Promise.allSettled(calls)) {
        if (r.status === "fulfilled" && r.value === "pc") ++right;
        else if (wrong.length < 5) wrong.push(String(r.status === "fulfilled" ? r.value : r.reason));
      }
    }
    done({ right, wrong });
  })();
)JS";

// A reviews answer of `text_bytes` of review text.
std::string reviews_body(size_t text_bytes) {
  return R"({"summary":{"avg":4,"ratingCount":1,"reviewCount":1},"reviews":[{"author":"Ada",)"
         R"("rating":4,"reviewText":")" +
         std::string(text_bytes, 'r') +
         R"(","gameVersion":"0.9.3","perspective":"","createdAt":1700000000}]})";
}

class E2eBridgeEndurance : public SignedInTest {
 protected:
  E2eBridgeEndurance() : SignedInTest({.test_keyring = false, .reload = true}) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SignedInTest::SetUp());
    program_ = app_->program_pid();
    ASSERT_GT(program_, 0);
  }

  pid_t program_ = 0;
};

TEST_F(E2eBridgeEndurance, AnEveningOfBurstsPausesSlowAndLargeAnswers) {
  Launcher& app = *app_;
  constexpr int kRounds = 5, kBursts = 30, kSize = 1000;
  constexpr size_t kLarge = 4 << 20;
  for (int i = 0; i < 2; ++i) {
    devserver::Scripted large;
    large.body = reviews_body(kLarge);
    service_.script(std::string(devserver::kApiPrefix) + "/reviews", large);
  }
  const char* tabs[] = {"browse", "library", "home", "downloads", "browse"};
  int answered = 0;
  for (int round = 0; round < kRounds; ++round) {
    json::Value args = json::Value::array();
    args.push_back(kBursts);
    args.push_back(kSize);
    Result<json::Value> r = app.driver().execute_async(kBurstsScript, std::move(args));
    ASSERT_OK(r);
    EXPECT_EQ(r->find("wrong")->dump(), "[]") << "round " << round;
    answered += static_cast<int>(r->find("right")->as_double());
    if (round == 1 || round == 3) {
      Answer reviews = app.invoke("get_reviews", R"({"slug":"lantern-keep"})");
      ASSERT_TRUE(reviews.ok) << reviews.error;
      EXPECT_GT(reviews.value.dump().size(), kLarge) << "round " << round;
    }
    // Nothing asked: WebKit's idle context goes meanwhile.
    ASSERT_NO_FATAL_FAILURE(lives_and_answers_after_quiet(app, program_, seconds(12)));
    ASSERT_OK(app.click(std::string(".sidebar .nav-item[data-nav=\"") + tabs[round] + "\"]"));
  }
  EXPECT_GE(answered, kRounds * kBursts * kSize);

  // One call whose answer comes 16 s after it, with nothing else between.
  devserver::Scripted slow;
  slow.pass = true;
  slow.delay_ms = 16000;
  service_.script(std::string(devserver::kApiPrefix) + "/me", slow);
  const auto asked = std::chrono::steady_clock::now();
  Answer me = app.invoke("get_me");
  EXPECT_GT(std::chrono::steady_clock::now() - asked, seconds(15));
  ASSERT_TRUE(me.ok) << me.error;
  EXPECT_TRUE(me.value.is_object()) << me.value.dump();

  ASSERT_NO_FATAL_FAILURE(lives_and_answers_after_quiet(app, program_, seconds(12)));
}

// Small files of the release at `version`: the same names in every version,
// other bytes.
void add_small_files(devserver::Release& release, int count) {
  for (int i = 0; i < count; ++i)
    release.files.push_back(devserver::file_from_content(
        "game/small/" + std::to_string(i) + ".txt", release.version + " " + std::to_string(i)));
}

TEST_F(E2eBridgeEndurance, AnUpdateOfThousandsOfSmallFilesThenQuiet) {
  Launcher& app = *app_;
  constexpr int kFiles = 5000;
  devserver::ReleaseStore& store = devserver::release_store(service_);
  devserver::Release first = *store.find(kSlug, "pc");
  add_small_files(first, kFiles);
  store.put(first);
  const std::string dir = app.home() + "/BrindlemothGames/" + kSlug + "/pc";
  Answer installed = app.invoke("install_game", R"({"slug":"lantern-keep","platform":"pc",)"
                                                R"("installDir":")" +
                                                    dir + "\"}");
  ASSERT_TRUE(installed.ok) << installed.error;
  auto bumped =
      http::send(http::Request::post_json(service_.origin() + "/dev/bump?game=" + kSlug, "{}"));
  ASSERT_TRUE(bumped.ok());
  devserver::Release next = *store.find(kSlug, "pc");
  ASSERT_NE(next.version, first.version);
  add_small_files(next, kFiles);
  store.put(next);
  ASSERT_TRUE(app.script("location.reload(); return true;").ok());
  ASSERT_OK(app.wait_until(shown(".app-shell"), 30000));

  // The member updates the game from the Updates view, then opens its page.
  ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"updates\"]"));
  const std::string update = std::string(".btn-update[data-slug=\"") + kSlug + "\"]";
  ASSERT_OK(app.wait_until(shown(update), 30000));
  service_.clear_requests();
  ASSERT_OK(app.click(update));
  ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"browse\"]"));
  const std::string card = std::string(".cv[data-slug=\"") + kSlug + "\"] .cv-art";
  ASSERT_OK(app.wait_until(shown(card)));
  ASSERT_OK(app.click(card));
  ASSERT_TRUE(until(app,
                    shown(".detail-tagline") + "?.innerText.startsWith(" +
                        js_string("v" + next.version + " installed") + ")",
                    240000))
      << text_of(app, ".detail-tagline");
  EXPECT_EQ(text_of(app, "#detail-primary-btn"), "▶ Play");
  // By the per-file road: no bundle, every small file of the new version.
  for (const auto& r : service_.requests())
    EXPECT_EQ(r.path.find("/bundle"), std::string::npos) << "an update takes no bundle";
  for (int i : {0, kFiles - 1})
    EXPECT_EQ(read(dir + "/game/small/" + std::to_string(i) + ".txt"),
              next.version + " " + std::to_string(i));

  ASSERT_NO_FATAL_FAILURE(lives_and_answers_after_quiet(app, program_, seconds(20)));
}

}  // namespace
}  // namespace bm::e2e
