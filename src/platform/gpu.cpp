#include "platform/gpu.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace bm {

bool gpu_present_in(const std::string& dri_dir, const char* force_software) {
  if (force_software && *force_software && std::strcmp(force_software, "0") != 0) return false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri_dir, ec)) {
    const std::string name = entry.path().filename().string();
    // A render node, or a primary node on kernels without render nodes.
    if (name.rfind("renderD", 0) == 0 || name.rfind("card", 0) == 0) return true;
  }
  return false;
}

bool gpu_present() { return gpu_present_in("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE")); }

}  // namespace bm
