// The 39 commands of the interface: name, kind and argument keys.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "app/commands.h"

namespace bm {

enum class CommandKind { kSync, kAsync };

struct ArgSpec {
  const char* key;
  ArgType type;
};

struct CommandSpec {
  const char* name;
  CommandKind kind;
  std::vector<ArgSpec> args;  // in decoding order
  commands::Answer (*run)(CommandContext&, const Args&);
};

// In registration order.
std::span<const CommandSpec> command_table();

// The entry named exactly `name`, or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace bm
