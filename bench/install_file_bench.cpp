// Driver of bench/install_file_bench.sh: one install of release bench/pc
// through the engine with the token "bench", from a devserver running as a
// process of its own.
// usage: install_file_bench <service base> <install dir>
#include <cstdio>
#include <string>

#include "engine/install_driver.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: install_file_bench <service base> <install dir>\n");
    return 2;
  }
  bm::engine::InstallRequest request{argv[1], "bench", "bench", "pc", argv[2]};
  bm::engine::CancelFlag cancel{false};
  bm::Result<std::string> version =
      bm::engine::install_game(request, cancel, [](const bm::engine::ProgressUpdate&) {});
  if (!version.ok()) {
    std::fprintf(stderr, "install failed: %s\n", version.error().c_str());
    return 1;
  }
  return 0;
}
