// The launcher's window as the X server knows it, for input that only the
// desktop gives (a double-click, mapping and unmapping), sent with xdotool.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "launcher_fixture.h"

namespace bm::e2e {

// The program's own visible window, found through its process (its
// identifier is in its environment), as xdotool names it.
inline std::string window_of(Launcher& app) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec).string() != app.binary()) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    const std::string env((std::istreambuf_iterator<char>(in)), {});
    if (env.find("BRINDLEMOTH_APP_ID=" + app.app_id() + '\0') == std::string::npos) continue;
    const std::string command =
        "xdotool search --onlyvisible --pid " + entry.path().filename().string();
    // A search walks every window on the display; one that other tests close
    // meanwhile can end it empty-handed, so it is asked again.
    std::string out;
    for (int attempt = 0; attempt < 20 && out.empty(); ++attempt) {
      if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (FILE* p = popen(command.c_str(), "r")) {
        char line[64];
        if (fgets(line, sizeof line, p)) out = line;
        pclose(p);
      }
    }
    return out.substr(0, out.find('\n'));
  }
  return "";
}

inline bool xdotool(const std::string& args) {
  return std::system(("xdotool " + args).c_str()) == 0;
}

}  // namespace bm::e2e
