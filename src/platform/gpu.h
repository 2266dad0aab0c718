// Whether this machine draws with a graphics device: a kernel DRM node under
// /dev/dri. Without one, OpenGL falls back to a software rasteriser, where
// compositing every frame costs more than painting only what changed.
#pragma once

#include <string>

namespace bm {

// `dri_dir` is the device folder; `force_software` is LIBGL_ALWAYS_SOFTWARE
// (null when unset), which asks Mesa for its software rasteriser.
bool gpu_present_in(const std::string& dri_dir, const char* force_software);

// The same, for this machine and environment.
bool gpu_present();

}  // namespace bm
