// Long work on a game's files in the real window: "Verify files" of a game of
// a few GiB and "Uninstall" of a game of 20,000 files. While each runs, the
// window goes on answering the page's calls, and each ends with its result.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "devserver/releases.h"
#include "library/folder_files.h"
#include "library/install_index.h"
#include "page_steps.h"
#include "platform/sha256.h"
#include "scratch_files.h"
#include "service_fixture.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kSlug[] = "lantern-keep";
// The SHA-256 of 1 GiB of zero bytes (`head -c 1G /dev/zero | sha256sum`).
constexpr char kZeroGibDigest[] =
    "49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14";
constexpr uint64_t kGib = uint64_t{1} << 30;

// Set up before the member's last click: the page asks for a cheap answer
// again and again, and notes when the click came, when `done` first held
// and, for each call, when it was made and answered.
constexpr char kProbeScript[] = R"JS(
  const p = window.__bmProbe = { calls: [], click: 0, end: 0, stop: false };
  const done = new Function("return " + arguments[0]);
  document.addEventListener("pointerup", () => { if (!p.click) p.click = performance.now(); },
                            true);
  const watch = new MutationObserver(() => {
    if (p.click && !p.end && done()) p.end = performance.now();
  });
  watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  (async () => {
    while (!p.stop) {
      const made = performance.now();
      await window.__BRINDLEMOTH__.invoke("os_platform", {});
      p.calls.push([made, performance.now()]);
      await new Promise((r) => setTimeout(r, 50));
    }
  })();
  return true;
)JS";

class E2eBusyGame : public SignedInTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SignedInTest::SetUp());
    folder_ = fs::path(app_->home()) / "BrindlemothGames" / kSlug / "pc";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // The game as an install leaves it: its files, their marker, its record.
  void installed(const std::vector<library::FileEntry>& files) {
    fs::create_directories(folder_);
    const std::string version = devserver::release_store(service_).find(kSlug, "pc")->version;
    ASSERT_OK(library::write_marker(folder_, {kSlug, version, "pc", files}));
    ASSERT_OK(library::upsert_index_p(library::index_path(app_->app_data_dir()), kSlug,
                                      folder_.string(), version, "pc"));
    ASSERT_OK(app_->restart());
    ASSERT_TRUE(until(*app_, shown(".app-shell .nav-item.active"), 60000));
    ASSERT_OK(app_->click(".sidebar .nav-item[data-nav=\"browse\"]"));
    ASSERT_OK(app_->click(std::string(".cv[data-slug=\"") + kSlug + "\"] .cv-art"));
    ASSERT_TRUE(until(*app_, shown("#verify-btn") + "?.disabled === false"));
  }

  // Clicks `selector` with the probe running; once `done` holds, answers how
  // many cheap calls were made and answered between the click and the end,
  // and the slowest of them, in ms.
  std::pair<int, double> answered_while(const std::string& selector, const std::string& done) {
    EXPECT_TRUE(app_->script(kProbeScript, json::Value(json::Array{json::Value(done)})).ok());
    EXPECT_TRUE(app_->click(selector).ok());
    EXPECT_TRUE(until(*app_, "window.__bmProbe.end > 0", 180000));
    auto v = app_->script(
        "const p = window.__bmProbe; p.stop = true;"
        "const inside = p.calls.filter(([made, got]) => made > p.click && got < p.end);"
        "return JSON.stringify([inside.length,"
        " Math.max(0, ...inside.map(([made, got]) => got - made))]);");
    std::pair<int, double> out{-1, 0};
    if (v.ok() && v->is_string()) {
      auto parsed = json::parse(v->as_string());
      if (parsed.ok() && parsed->is_array() && parsed->as_array().size() == 2)
        out = {static_cast<int>(parsed->as_array()[0].as_double()),
               parsed->as_array()[1].as_double()};
    }
    return out;
  }

  fs::path folder_;
};

TEST_F(E2eBusyGame, VerifyingGibsOfFilesLeavesTheWindowAnswering) {
  // Sparse files: gigabytes to read, next to nothing on the disk.
  std::vector<library::FileEntry> files;
  for (const char* name : {"game/archive-1.rpa", "game/archive-2.rpa", "game/archive-3.rpa"}) {
    fs::create_directories((folder_ / name).parent_path());
    std::FILE* f = std::fopen((folder_ / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    fs::resize_file(folder_ / name, kGib);
    files.push_back({name, kGib, kZeroGibDigest, std::nullopt});
  }
  ASSERT_NO_FATAL_FAILURE(installed(files));

  // The message is put up in the same task as the answer comes in: no call
  // answered after the verification can count.
  auto [calls, slowest] = answered_while("#verify-btn", shown(".modal-overlay"));
  EXPECT_GT(calls, 0) << "no call was answered while the files were read";
  std::printf("calls answered while verifying: %d, slowest %.0f ms\n", calls, slowest);
  auto [title, text] = take_message(*app_);
  EXPECT_EQ(title, "Verify");
  EXPECT_EQ(text, "All files OK.");
}

TEST_F(E2eBusyGame, UninstallingTwentyThousandFilesLeavesTheWindowAnswering) {
  for (int dir = 0; dir < 100; ++dir)
    for (int file = 0; file < 200; ++file)
      put(folder_ / "game" / std::to_string(dir) / (std::to_string(file) + ".rpyc"), "x");
  ASSERT_NO_FATAL_FAILURE(installed({{"game/0/0.rpyc", 1, sha256_hex("x"), std::nullopt}}));

  ASSERT_OK(app_->click("#uninstall-btn"));
  ASSERT_TRUE(until(*app_, shown(".modal-overlay.show [data-act=\"ok\"]")));
  auto [calls, slowest] =
      answered_while(".modal-overlay.show [data-act=\"ok\"]",
                     shown("#detail-primary-btn") + "?.innerText.startsWith('⬇ Install')");
  EXPECT_GT(calls, 0) << "no call was answered while the folder was deleted";
  std::printf("calls answered while uninstalling: %d, slowest %.0f ms\n", calls, slowest);
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_EQ(app_->invoke("installed_records").value.dump(), "[]");
}

}  // namespace
}  // namespace bm::e2e
