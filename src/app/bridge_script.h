// The scripts injected at document start into the top frame of the window.
//
// The message handler lives in an isolated script world, so frames and page
// scripts cannot reach it directly: the page's `window.__BRINDLEMOTH__`
// dispatches each call as an event on its document, which the relay in the
// isolated world (present only in the top frame of the own origin) hears at
// once and forwards; answers and events come back the same way.
#pragma once

#include <string>

namespace bm {

inline constexpr char kBridgeWorld[] = "brindlemoth-bridge";
inline constexpr char kBridgeHandler[] = "bridge";

// Defines window.__BRINDLEMOTH__ in the page's world.
std::string page_bridge_script(const std::string& default_install_root,
                               const std::string& site_url);

// Forwards calls to the message handler, each as its key, a line feed and
// the call's text, and dispatches the answers and events it is handed to the
// page.
std::string relay_script();

// The body of the function run in the bridge's world to hand the relay one
// text: its arguments `kind` ("answer" or "event"), `key` (the call's key or
// the event's name) and `text` (the answer's or the payload's JSON).
std::string delivery_body();

}  // namespace bm
