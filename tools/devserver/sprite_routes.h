// The published sprite manifests: GET {api}/sprites?slug=&platform=.
#pragma once

#include <string>

#include "dev_server.h"

namespace devserver {

// The one demo game with a published sprite manifest.
inline constexpr char kSpriteDemoSlug[] = "ember-and-ash";

// Its manifest: one composite character drawn from "images/sprites".
std::string demo_sprite_manifest();

// 401 without a granted token; the demo game's manifest for any platform;
// 404 for every other game.
void add_sprite_routes(DevServer& server);

}  // namespace devserver
