// The web process drawing the window's page ends (killed as a crash would end
// it) while an install runs or a game plays: the page comes back and finds the
// install or the game again; ending it again soon after shows the native
// message instead.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include "accessible_widgets.h"
#include "devserver/install_routes.h"
#include "devserver/releases.h"
#include "launcher_fixture.h"
#include "service_fixture.h"
#include "sign_in.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kGame[] = "moth-and-meridian";
constexpr char kPlayable[] = "lantern-keep";  // a PC build with a real program
constexpr char kFile[] = "Moth.exe";
// Large enough for several progress reports.
constexpr size_t kSize = 24 << 20;
constexpr char kReloadLine[] = "The page's web process ended (it crashed); reloading the page\n";
constexpr char kMessageLine[] =
    "The page's web process ended (it crashed) again soon after a reload; showing a message\n";

std::string shown(const std::string& selector) {
  return "document.querySelector('" + selector + "')";
}

std::string text_of(Launcher& app, const std::string& selector) {
  auto v = app.script("const e = " + shown(selector) + "; return e ? e.innerText.trim() : null;");
  return v.ok() && v->is_string() ? v->as_string() : "<none>";
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class E2eWebProcess : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A download held after its first piece until the test lets it go (or for
    // a minute at most), then paced over some twenty seconds, so that its
    // progress can be watched moving.
    devserver::ReleaseStore& store = devserver::release_store(service_);
    devserver::Release release = *store.find(kGame, "pc");
    release.files = {devserver::file_from_content(kFile, std::string(kSize, 'm'))};
    store.put(release);
    store.set_knob(
        kFile, devserver::DownloadKnob{.chunk = 256 * 1024, .chunk_delay_ms = 250, .hold = gate_});
  }
  void TearDown() override {
    gate_->open();
    // A game outlives the program that started it: a failed test still ends the one it played.
    if (app_ && app_->invoke("running_games").value.dump() != "[]") {
      const std::string game = std::string(R"({"slug":")") + kPlayable + R"(","platform":"pc"})";
      (void)app_->invoke("stop_game", game);
      for (int i = 0; i < 50 && app_->invoke("running_games").value.dump() != "[]"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Starts the program, signed in, on its shell.
  void launch(const std::vector<std::pair<std::string, std::string>>& env = {}) {
    LaunchOptions launch = options();
    launch.keep_log = true;
    launch.attach = true;
    launch.env.insert(launch.env.end(), env.begin(), env.end());
    app_ = std::make_unique<Launcher>(launch);
    ASSERT_OK(app_->start());
    ASSERT_NO_FATAL_FAILURE(sign_in_and_reload(*app_, service_.origin()));
    ASSERT_OK(app_->wait_until(shown(".app-shell .nav-item.active")));
  }

  // What the member does: the game's page, then its Install button.
  void start_install() {
    Launcher& app = *app_;
    ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"browse\"]"));
    ASSERT_OK(app.click(std::string(".cv[data-slug=\"") + kGame + "\"] .cv-art"));
    ASSERT_OK(app.wait_until(shown("#detail-primary-btn") + ".innerText.startsWith('⬇ Install')"));
    ASSERT_OK(app.click("#detail-primary-btn"));
    ASSERT_OK(app.wait_until(shown("#detail-primary-btn") + ".innerText === 'Installing…'"));
    for (int i = 0; i < 3000 && gate_->waiting() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(gate_->waiting(), 1) << "the download did not start";
  }

  // Kills the page's web process as a fault would, once the page has booted.
  void end_web_process() {
    ASSERT_OK(app_->script("window.__bmBeforeEnd = true; return null;"));
    std::vector<pid_t> pids = app_->web_processes();
    ASSERT_FALSE(pids.empty()) << "no web process found";
    for (pid_t pid : pids) {
      // WebKit's own fault handler takes the first signal for a fault it may
      // handle, and steps aside; a fault it does not handle then ends the process.
      for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) {
        if (i % 20 == 0) {
          ASSERT_EQ(kill(pid, SIGSEGV), 0) << pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ASSERT_NE(kill(pid, 0), 0) << "the web process " << pid << " did not end";
    }
  }

  // Waits until the program's log holds `line` `n` times.
  bool logged(const std::string& line, size_t n) {
    for (int i = 0; i < 1200 && count(app_->log(), line) < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return count(app_->log(), line) == n;
  }

  // Opens the game's page from the Library: it shows where the game is installed.
  void expect_installed() {
    Launcher& app = *app_;
    ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"library\"]"));
    ASSERT_OK(app.click(std::string(".cv[data-slug=\"") + kGame + "\"] .cv-art"));
    EXPECT_TRUE(app.wait_until(shown(".install-bar-info .install-path")).ok());
    EXPECT_EQ(text_of(app, ".install-bar-info .install-path"), folder());
  }

  // WebKit ends the driver's session with the page: a new one waits for a page
  // loaded after the end that shows the signed-in shell.
  Status page_back() {
    BM_TRY(app_->attach_again());
    return app_->wait_until("!window.__bmBeforeEnd && " + shown(".app-shell .nav-item.active"));
  }

  // Keeps, in the page, each text the game's download row shows, so that none
  // is missed however short it stands.
  Status record_row() {
    const std::string script = R"(
      const label = '[data-proglabel="' + arguments[0] + '"]';
      window.__bmRow = [];
      const note = () => {
        const shown = document.querySelector(label);
        if (!shown) return;
        const entry = {
          label: shown.innerText.trim(),
          title: document.querySelector('.dl-row .dl-title')?.innerText.trim() ?? '',
        };
        const last = window.__bmRow[window.__bmRow.length - 1];
        if (!last || last.label !== entry.label) window.__bmRow.push(entry);
      };
      new MutationObserver(note).observe(document.body,
          {subtree: true, childList: true, characterData: true, attributes: true});
      note();
      return null;)";
    json::Value args = json::Value::array();
    args.push_back(kGame);
    Result<json::Value> done = app_->script(script, args);
    if (!done.ok()) return std::move(done).take_error();
    return Ok();
  }
  std::vector<std::pair<std::string, std::string>> row_texts() {
    std::vector<std::pair<std::string, std::string>> texts;
    auto v = app_->script("return window.__bmRow ?? [];");
    if (v.ok() && v->is_array())
      for (const json::Value& e : v->as_array())
        texts.emplace_back(e.find("label")->as_string(), e.find("title")->as_string());
    return texts;
  }

  std::string folder() const { return app_->home() + "/BrindlemothGames/" + kGame + "/pc"; }

  size_t downloads_of_file() const {
    const std::string path = std::string(devserver::kFilesPrefix) + kGame + "/pc/" + kFile;
    size_t n = 0;
    for (const devserver::LoggedRequest& r : service_.requests()) n += r.path == path;
    return n;
  }

  std::shared_ptr<devserver::Gate> gate_ = std::make_shared<devserver::Gate>();
  std::unique_ptr<Launcher> app_;
};

TEST_F(E2eWebProcess, ThePageComesBackWithTheRunningInstallWhichFinishes) {
  ASSERT_NO_FATAL_FAILURE(launch());
  Launcher& app = *app_;
  ASSERT_NO_FATAL_FAILURE(start_install());
  ASSERT_NO_FATAL_FAILURE(end_web_process());
  ASSERT_OK(page_back());
  EXPECT_TRUE(logged(kReloadLine, 1)) << app.log();

  // The new page knows the install only from its reports: it shows up once the service
  // lets the download go on.
  ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"downloads\"]"));
  ASSERT_OK(record_row());
  gate_->open();
  ASSERT_TRUE(app.wait_until("window.__bmRow.length > 0", 30000).ok()) << text_of(app, ".tab-view");
  ASSERT_TRUE(app.wait_until(shown(".tab-view .empty-state"), 60000).ok())
      << text_of(app, ".tab-view");
  const std::vector<std::pair<std::string, std::string>> texts = row_texts();
  std::set<std::string> seen;
  for (const auto& [label, title] : texts) {
    seen.insert(label);
    EXPECT_EQ(title, "Moth & Meridian");
  }
  EXPECT_GE(seen.size(), 2u) << "the progress did not move";
  EXPECT_EQ(text_of(app, ".tab-view .empty-state h3"), "No active downloads");
  EXPECT_EQ(fs::file_size(folder() + "/" + kFile), kSize);
  Answer records = app.invoke("installed_records");
  ASSERT_TRUE(records.ok) << records.error;
  EXPECT_NE(records.value.dump().find(std::string("\"slug\":\"") + kGame + "\""), std::string::npos)
      << records.value.dump();
  // The reload neither cancelled nor restarted the install.
  EXPECT_EQ(downloads_of_file(), 1u);
  ASSERT_NO_FATAL_FAILURE(expect_installed());
}

// An install the page started into a folder of the member's choosing before
// the end: the page that comes back knows neither the call nor the folder, and
// its Cancel ends the install first, then discards the folder it wrote.
TEST_F(E2eWebProcess, ACancelAfterTheReloadDiscardsTheFolderTheInstallWroteOnceItEnded) {
  ASSERT_NO_FATAL_FAILURE(launch());
  Launcher& app = *app_;
  const std::string chosen = app.home() + "/Other games/" + kGame;
  json::Value args = json::Value::array();
  args.push_back(kGame);
  args.push_back(chosen);
  ASSERT_OK(
      app.script("window.__BRINDLEMOTH__.invoke('install_game', {slug: arguments[0], "
                 "platform: 'pc', installDir: arguments[1]}).catch(() => {}); return null;",
                 args));
  for (int i = 0; i < 3000 && gate_->waiting() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(gate_->waiting(), 1) << "the download did not start";
  ASSERT_NO_FATAL_FAILURE(end_web_process());
  ASSERT_OK(page_back());
  EXPECT_TRUE(logged(kReloadLine, 1)) << app.log();

  ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"downloads\"]"));
  gate_->open();
  ASSERT_OK(
      app.click(std::string(".dl-row button[data-act=\"cancel\"][data-slug=\"") + kGame + "\"]"));
  ASSERT_TRUE(app.wait_until(shown(".tab-view .empty-state"), 60000).ok())
      << text_of(app, ".tab-view");
  for (int i = 0; i < 200 && fs::exists(chosen); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(chosen)) << "the folder the install wrote is left";
  EXPECT_FALSE(fs::exists(folder())) << "a folder the install never used was made";
  EXPECT_TRUE(fs::exists(app.home() + "/Other games")) << "more than the folder was removed";
  Answer records = app.invoke("installed_records");
  ASSERT_TRUE(records.ok) << records.error;
  EXPECT_EQ(records.value.dump(), "[]");
  EXPECT_EQ(downloads_of_file(), 1u);
}

// A game started before the end plays on: the page that comes back shows it
// running, and the member stops it from the game's page.
TEST_F(E2eWebProcess, ThePageComesBackWithTheRunningGameWhichItStops) {
  ASSERT_NO_FATAL_FAILURE(launch());
  Launcher& app = *app_;
  const std::string card = std::string(".cv[data-slug=\"") + kPlayable + "\"] .cv-art";
  const std::string primary = shown("#detail-primary-btn") + "?.innerText";
  ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"browse\"]"));
  ASSERT_OK(app.click(card));
  ASSERT_OK(app.wait_until(primary + ".startsWith('⬇ Install')"));
  ASSERT_OK(app.click("#detail-primary-btn"));
  ASSERT_OK(app.wait_until(primary + " === '▶ Play'"));
  ASSERT_OK(app.click("#detail-primary-btn"));
  ASSERT_OK(app.wait_until(primary + " === '■ Stop'"));
  const std::string running = std::string("[\"") + kPlayable + "|pc\"]";
  ASSERT_EQ(app.invoke("running_games").value.dump(), running);

  ASSERT_NO_FATAL_FAILURE(end_web_process());
  ASSERT_OK(page_back());
  EXPECT_TRUE(logged(kReloadLine, 1)) << app.log();
  ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"library\"]"));
  ASSERT_OK(app.click(card));
  ASSERT_TRUE(app.wait_until(primary + " === '■ Stop'", 30000).ok())
      << text_of(app, "#detail-primary-btn");
  EXPECT_EQ(text_of(app, ".badge-playing"), "● Running");
  EXPECT_EQ(app.invoke("running_games").value.dump(), running) << "the reload ended the game";

  ASSERT_OK(app.click("#detail-primary-bar-btn"));
  EXPECT_TRUE(app.wait_until(primary + " === '▶ Play'").ok())
      << text_of(app, "#detail-primary-btn");
  EXPECT_EQ(app.invoke("running_games").value.dump(), "[]");
  EXPECT_EQ(text_of(app, ".badge-playing"), "<none>");
}

TEST_F(E2eWebProcess, EndingAgainSoonAfterTheReloadShowsTheMessageWhileInstallsGoOn) {
  AccessibleWidgets widgets(keyring_.bus_address());
  ASSERT_OK(widgets.start());
  ASSERT_NO_FATAL_FAILURE(launch(widgets.program_env()));
  Launcher& app = *app_;
  ASSERT_NO_FATAL_FAILURE(start_install());
  ASSERT_NO_FATAL_FAILURE(end_web_process());
  ASSERT_OK(page_back());
  ASSERT_TRUE(logged(kReloadLine, 1)) << app.log();
  ASSERT_NO_FATAL_FAILURE(end_web_process());
  ASSERT_TRUE(logged(kMessageLine, 1)) << app.log();
  EXPECT_TRUE(app.web_processes().empty()) << "a page was loaded again";

  // The message stands where the page was, as a member (or their screen reader) finds it.
  const pid_t program = app.program_pid();
  auto find = [&](const std::string& role, const std::string& name) -> std::optional<Widget> {
    for (const Widget& w : widgets.shown_widgets(program))
      if (w.role == role && w.name == name) return w;
    return std::nullopt;
  };
  std::optional<Widget> button;
  for (int i = 0; i < 600 && !button; ++i) {
    if (find("label", "The launcher's page stopped unexpectedly."))
      button = find("push button", "Reload");
    if (!button) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(button) << "no message with a Reload button";

  // The install goes on without a page, to its record.
  gate_->open();
  const std::string index = app.app_data_dir() + "/installed.json";
  auto recorded = [&] {
    std::ifstream in(index);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.find(std::string("\"") + kGame + "\"") != std::string::npos;
  };
  for (int i = 0; i < 1200 && !recorded(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(recorded());
  EXPECT_EQ(fs::file_size(folder() + "/" + kFile), kSize);
  EXPECT_EQ(count(app.log(), kReloadLine), 1u) << "the page was reloaded again";

  // The member presses Reload: the page boots again and finds the game installed.
  const std::string window = app.window_id();
  ASSERT_FALSE(window.empty());
  const std::string press = "xdotool windowraise " + window + " mousemove --sync " +
                            std::to_string(button->x + button->width / 2) + " " +
                            std::to_string(button->y + button->height / 2) + " click 1";
  ASSERT_EQ(std::system(press.c_str()), 0) << press;
  ASSERT_OK(page_back());
  EXPECT_FALSE(find("push button", "Reload"));
  ASSERT_NO_FATAL_FAILURE(expect_installed());
  EXPECT_EQ(count(app.log(), kMessageLine), 1u);
}

}  // namespace
}  // namespace bm::e2e
