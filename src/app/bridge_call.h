// One call of the page through the bridge: decoding, the origin and
// permission checks, and routing to the dispatcher or a plugin operation.
#pragma once

#include <functional>
#include <string>

#include "app/dispatcher.h"
#include "app/permissions.h"

namespace bm {

using PluginHandler =
    std::function<void(const std::string& address, const json::Value& args, Responder respond)>;

// `message` is the bridge's JSON text: {"cmd":..., "args":...} or {"cmd":..., "bytes":true}.
// `respond` is called exactly once, possibly later and from another thread.
void route_call(const std::string& message, const CallSource& source, Dispatcher& dispatcher,
                const PluginHandler& plugins, Responder respond);

// The answer as the page's script reads it: {"ok":true,"value":V} or {"ok":false,"error":"..."}.
// The answer is taken, not copied: it may be as large as the service's bound.
// Its text is valid UTF-8 (see page_text).
std::string encode_answer(Result<json::Value> answer);

// `text` as the page can take it: valid UTF-8, each invalid sequence replaced
// by U+FFFD. WebKit drops a script or a string that is not UTF-8 whole, so a
// file name or archive member name of any bytes in an error text would keep
// its answer or event from the page.
std::string page_text(std::string text);

}  // namespace bm
