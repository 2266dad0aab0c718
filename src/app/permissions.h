// The plugin commands granted to the window `main` and the opener's scope.
// The program's own commands need no entry: they go to the dispatcher.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace bm {

inline constexpr char kPluginPrefix[] = "plugin:";
inline constexpr char kMainWindow[] = "main";
inline constexpr char kOwnOrigin[] = "app://localhost";

// Where a call comes from, as the bridge saw it.
struct CallSource {
  std::string window;  // the window's label
  std::string origin;  // scheme://host of the page that called
  bool main_frame = true;
};

// True for "plugin:<plugin>|<command>" when the pair is one of the 96 granted.
bool plugin_command_granted(std::string_view address);

// Ok when `address` may run for `source`; the not-allowed text otherwise.
Status check_plugin_call(std::string_view address, const CallSource& source);

// The opener's one scope: mailto:*, tel:*, http://*, https://*.
bool url_in_opener_scope(std::string_view url);

// How many plugin commands are granted (for tests).
size_t granted_plugin_command_count();

}  // namespace bm
