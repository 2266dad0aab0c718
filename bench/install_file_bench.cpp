// Driver of bench/install_file_bench.sh: one "file" install through the engine,
// with the manifest and signing from an in-process local service and the file
// itself from another host (nginx).
// usage: install_file_bench <files origin> <file> <sha256> <install dir>
#include <cstdio>
#include <filesystem>
#include <string>

#include "dev_server.h"
#include "engine/install_driver.h"
#include "install_routes.h"
#include "releases.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: install_file_bench <files origin> <file> <sha256> <install dir>\n");
    return 2;
  }
  devserver::DevServer server(devserver::Options{});
  devserver::add_install_routes(server);
  if (!server.start()) return 1;
  server.grant_token("bench");
  devserver::ReleaseStore& store = devserver::release_store(server);
  store.set_files_origin(argv[1]);
  devserver::ReleaseFile file;
  file.path = std::filesystem::path(argv[2]).filename().string();
  file.size = std::filesystem::file_size(argv[2]);
  file.sha256 = argv[3];
  file.disk = argv[2];
  store.put(devserver::Release{"bench", "pc", "1.0", "file", {file}, {}});

  bm::engine::InstallRequest request{server.api(""), "bench", "bench", "pc", argv[4]};
  bm::engine::CancelFlag cancel{false};
  bm::Result<std::string> version =
      bm::engine::install_game(request, cancel, [](const bm::engine::ProgressUpdate&) {});
  if (!version.ok()) {
    std::fprintf(stderr, "install failed: %s\n", version.error().c_str());
    return 1;
  }
  return 0;
}
