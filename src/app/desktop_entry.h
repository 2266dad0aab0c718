// Registers the program for the current user as the handler of its deep-link
// scheme: a .desktop file in the user's applications folder (unless an install
// put one in the system's) and the default-handler entry. Idempotent: an
// unchanged file is not rewritten.
#pragma once

#include <string>

#include "platform/result.h"

namespace bm {

// The desktop entry text for the executable at `exe`, claiming `scheme` and
// naming the icon after `app_id`: the one the install target writes.
std::string desktop_entry_text(const std::string& exe, const std::string& scheme,
                               const std::string& app_id);

// The Exec value for `exe` with the URL placeholder, quoted as desktop entries
// require ("" around the path, \ " ` $ escaped, % doubled, then \ escaped again).
std::string desktop_exec_value(const std::string& exe);

// Writes <data home>/applications/<app id>.desktop and makes it the default
// handler of x-scheme-handler/<scheme>; where an install already put an entry
// of that identifier in the system's data folders and its program is there,
// makes that one the handler and writes none.
Status register_url_handler(const std::string& app_id, const std::string& exe,
                            const std::string& scheme);

}  // namespace bm
