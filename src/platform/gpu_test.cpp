#include "platform/gpu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace bm {
namespace {

namespace fs = std::filesystem;

TEST(Gpu, ADrmNodeTellsAGraphicsDeviceUnlessSoftwareIsForced) {
  const fs::path dir = fs::temp_directory_path() / ("bm-gpu-" + std::to_string(::getpid()));
  struct Case {
    std::vector<std::string> nodes;
    const char* force_software;
    bool present;
  } cases[] = {
      {{}, nullptr, false},                       // a folder without devices
      {{"by-path"}, nullptr, false},              // only links of other kinds
      {{"renderD128"}, nullptr, true},            // a render node
      {{"card0"}, nullptr, true},                 // a primary node alone
      {{"card0", "renderD128"}, "1", false},      // software asked for
      {{"card0", "renderD128"}, "0", true},       // asked not to force it
      {{"card0", "renderD128"}, "", true},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& n : c.nodes) std::ofstream(dir / n).put('\0');
    EXPECT_EQ(gpu_present_in(dir.string(), c.force_software), c.present)
        << (c.nodes.empty() ? "none" : c.nodes[0]) << " " << (c.force_software ? c.force_software : "-");
  }
  fs::remove_all(dir);
  EXPECT_FALSE(gpu_present_in((dir / "missing").string(), nullptr));
}

}  // namespace
}  // namespace bm
