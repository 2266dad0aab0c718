// Routes one command call of the page to its implementation.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/command_context.h"
#include "app/command_table.h"
#include "platform/json.h"

namespace bm {

// A call as the bridge hands it over. `payload` is the JSON argument value;
// `bytes` marks a raw byte payload, which no command accepts.
struct CommandCall {
  std::string name;
  json::Value payload;
  bool bytes = false;
};

// Receives exactly one answer: the JSON value, or the error text.
using Responder = std::function<void(Result<json::Value>)>;

class Dispatcher {
 public:
  explicit Dispatcher(CommandContext context) : context_(context) {}

  // False (and `respond` untouched) when the name is not a command. A
  // synchronous command answers before this returns; an asynchronous one
  // answers from its own thread when it ends.
  bool dispatch(CommandCall call, Responder respond);

 private:
  CommandContext context_;
};

// Decodes the arguments of `entry` from `call` in table order; the first
// failure is the invalid-args text.
Result<Args> decode_args(const CommandSpec& entry, const CommandCall& call);

}  // namespace bm
