// The scripts injected at document start into the top frame of the window.
//
// The message handler lives in an isolated script world, so frames and page
// scripts cannot reach it directly: the page's `window.__BRINDLEMOTH__` posts
// each call to its own window, and the relay in the isolated world forwards
// only messages whose source is the top window of the own origin.
#pragma once

#include <string>

namespace bm {

inline constexpr char kBridgeWorld[] = "brindlemoth-bridge";
inline constexpr char kBridgeHandler[] = "bridge";

// Defines window.__BRINDLEMOTH__ in the page's world.
std::string page_bridge_script(const std::string& default_install_root,
                               const std::string& site_url);

// Forwards calls to the message handler and posts the answers back.
std::string relay_script();

// The statement that delivers one event to the page's listeners, valid UTF-8.
std::string event_script(const std::string& event, const std::string& payload_json);

}  // namespace bm
