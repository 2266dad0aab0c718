// Where the per-user application data lives: $XDG_DATA_HOME/<id>, else
// $HOME/.local/share/<id>. Only computes the path; its first writer creates it.
#pragma once

#include <string>

#include "platform/result.h"

namespace bm {

// `xdg_data_home` and `home` are the environment's values (null when unset).
// A relative XDG_DATA_HOME is ignored, as the XDG base-directory rules say.
Result<std::string> app_data_dir_from(const std::string& app_id, const char* xdg_data_home,
                                      const char* home);

// The same, from the process environment.
Result<std::string> app_data_dir(const std::string& app_id);

// Where the application keeps what lasts only as long as the user's login:
// $XDG_RUNTIME_DIR/<id>; without one, $XDG_CACHE_HOME/<id>, else
// $HOME/.cache/<id>, as GLib falls back.
Result<std::string> app_runtime_dir_from(const std::string& app_id, const char* xdg_runtime_dir,
                                         const char* xdg_cache_home, const char* home);
Result<std::string> app_runtime_dir(const std::string& app_id);

}  // namespace bm
