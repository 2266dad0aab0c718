// The published sprite manifests: GET {api}/sprites?slug=&platform=.
#pragma once

#include <string>

#include "dev_server.h"

namespace devserver {

// The one demo game with a published sprite manifest: the Ren'Py demo game.
inline constexpr char kSpriteDemoSlug[] = "thimble-theatre";

// Its manifest: a composite character and a Live2D one under "images/sprites".
std::string demo_sprite_manifest();

// Makes `server` publish `manifest` for the demo game instead of its own (tests).
void set_published_sprite_manifest(const DevServer& server, std::string manifest);

// 401 without a granted token; the demo game's manifest for any platform;
// 404 for every other game.
void add_sprite_routes(DevServer& server);

}  // namespace devserver
