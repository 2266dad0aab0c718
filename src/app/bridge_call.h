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
std::string encode_answer(Result<json::Value> answer);

}  // namespace bm
