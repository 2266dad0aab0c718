// Answers the window's two custom schemes: app:// from the embedded assets and
// sprite:// through answer_sprite_address.
#pragma once

#include <webkit2/webkit2.h>

#include "app/shell.h"

namespace bm {

inline constexpr char kAppScheme[] = "app";
inline constexpr char kSpriteScheme[] = "sprite";

// Registers both schemes on `context` as secure and CORS-enabled.
void register_uri_schemes(WebKitWebContext* context, Shell& shell);

}  // namespace bm
