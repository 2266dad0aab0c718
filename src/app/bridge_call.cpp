#include "app/bridge_call.h"

#include <glib.h>

#include <utility>

#include "platform/unicode.h"

namespace bm {
namespace {

Result<CommandCall> decode_message(const std::string& message) {
  Result<json::Value> parsed = json::parse(message);
  const json::Value* cmd = parsed.ok() ? parsed->find("cmd") : nullptr;
  if (!cmd || !cmd->is_string()) return Err("malformed bridge call");
  CommandCall call;
  call.name = cmd->as_string();
  const json::Value* bytes = parsed->find("bytes");
  call.bytes = bytes && bytes->is_bool() && bytes->as_bool();
  if (const json::Value* args = parsed->find("args")) call.payload = *args;
  return call;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

void route_call(const std::string& message, const CallSource& source, Dispatcher& dispatcher,
                const PluginHandler& plugins, Responder respond) {
  if (source.origin != kOwnOrigin || !source.main_frame)
    return respond(
        Err(std::string("calls are accepted only from the main frame of ") + kOwnOrigin));
  Result<CommandCall> call = decode_message(message);
  if (!call.ok()) return respond(std::move(call).take_error());
  if (starts_with(call->name, kPluginPrefix)) {
    Status allowed = check_plugin_call(call->name, source);
    if (!allowed.ok()) return respond(std::move(allowed).take_error());
    return plugins(call->name, call->payload, std::move(respond));
  }
  std::string name = call->name;
  if (!dispatcher.dispatch(std::move(*call), respond))
    respond(Err("Command " + name + " not found"));
}

std::string encode_answer(Result<json::Value> answer) {
  json::Value out = json::Value::object();
  out.add("ok", answer.ok());
  if (answer.ok())
    out.add("value", std::move(answer).value());
  else
    out.add("error", answer.error());
  // A text may be as large as a service answer's bound: one buffer of its
  // size, grown only by escapes, rather than one that doubles its way there.
  std::string text;
  const json::Value* value = out.find("value");
  if (value && value->is_string()) text.reserve(value->as_string().size() + 32);
  out.dump_to(text);
  return page_text(std::move(text));
}

std::string page_text(std::string text) {
  // Invalid bytes only ever stand inside string literals, and U+FFFD holds
  // neither a quote nor a backslash: the JSON around them stays whole.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  return to_valid_utf8(text);
}

}  // namespace bm
