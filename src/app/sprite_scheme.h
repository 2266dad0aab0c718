// The `sprite` URI scheme: sprite and Live2D files of installed games for the
// interface. Pure of GTK: the window's scheme handler hands every request here
// and sends back what this answers.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell.h"

namespace bm {

struct SpriteAnswer {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
};

// Answers one request; `address` is the request's whole address
// ("sprite://localhost/<encoded slug/path>"). Runs on the interface thread.
SpriteAnswer answer_sprite_address(std::string_view address, Shell& shell);

}  // namespace bm
