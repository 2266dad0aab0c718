// A PC build played on Linux in the real window: the member installs the
// service's file-set game from its page, plays it (the Linux launcher script
// beside the Windows program runs) and stops it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "devserver/dev_server.h"
#include "launcher_fixture.h"
#include "devserver/routes.h"
#include "scratch_files.h"
#include "sign_in.h"

namespace bm::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kSlug[] = "lantern-keep";  // a file-set release

std::string shown(const std::string& selector) {
  std::string quoted;
  json::write_string(quoted, selector);
  return "document.querySelector(" + quoted + ")";
}

void expect_primary(Launcher& app, const std::string& label) {
  EXPECT_TRUE(app.wait_until(shown("#detail-primary-btn") + "?.innerText === '" + label + "'").ok())
      << "the primary button never read " << label;
}

// The process whose command line is exactly `argv`, or 0.
pid_t process_running(const std::vector<std::string>& argv) {
  std::string want;
  for (const std::string& a : argv) want += a + '\0';
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read(e.path() / "cmdline") == want) return std::stoi(name);
  }
  return 0;
}

TEST(E2ePlay, InstallsAPcFileSetGameThenPlaysAndStopsIt) {
  devserver::DevServer service({});
  devserver::add_all_routes(service);
  ASSERT_TRUE(service.start());
  Launcher app({.service_origin = service.origin()});
  ASSERT_OK(app.start());
  ASSERT_NO_FATAL_FAILURE(sign_in_and_reload(app, service.origin()));
  ASSERT_OK(app.wait_until(shown(".app-shell")));
  EXPECT_EQ(app.invoke("os_platform").value.dump(), "\"pc\"");

  const std::string card = std::string(".cv[data-slug=\"") + kSlug + "\"] .cv-art";
  ASSERT_OK(app.click(".sidebar .nav-item[data-nav=\"browse\"]"));
  ASSERT_OK(app.wait_until(shown(card)));
  ASSERT_OK(app.click(card));
  ASSERT_OK(app.wait_until(shown("#detail-primary-btn") + "?.innerText.startsWith('⬇ Install')"));
  ASSERT_OK(app.click("#detail-primary-btn"));
  expect_primary(app, "▶ Play");

  const fs::path folder = fs::path(app.home()) / "BrindlemothGames" / kSlug / "pc";
  const fs::path exe = folder / "LanternKeep.exe", script = folder / "LanternKeep.sh";
  ASSERT_TRUE(fs::exists(exe) && fs::exists(script)) << folder;
  struct stat st {};
  ASSERT_EQ(stat(script.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u) << "a file-set install writes no execute bits";

  ASSERT_OK(app.click("#detail-primary-btn"));
  expect_primary(app, "■ Stop");
  EXPECT_EQ(app.invoke("running_games").value.dump(), std::string("[\"") + kSlug + "|pc\"]");
  const pid_t game = process_running({"/bin/sh", script.string()});
  ASSERT_NE(game, 0) << "the Linux launcher script is not running";
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(game) + "/cwd"), fs::canonical(folder));

  ASSERT_OK(app.click("#detail-primary-bar-btn"));
  expect_primary(app, "▶ Play");
  EXPECT_EQ(app.invoke("running_games").value.dump(), "[]");
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(game))) << "the game outlived its stop";
}

}  // namespace
}  // namespace bm::e2e
