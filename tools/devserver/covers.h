// Artwork the local publisher service draws itself: SVG covers, banners and
// screenshots for the demo games, so the demo shows images without the network.
#pragma once

#include <string>

#include "demo_data.h"

namespace devserver {

enum class ArtKind { kCover, kBanner, kScreenshot };

// `index` varies the screenshots (1, 2, 3 ...).
std::string demo_art_svg(const DemoGame& game, ArtKind kind, int index = 1);

// Path of a piece of artwork on the server: "/demo-art/<slug>/cover.svg",
// "/demo-art/<slug>/banner.svg", "/demo-art/<slug>/shot-<n>.svg".
std::string demo_art_path(const std::string& slug, ArtKind kind, int index = 1);

}  // namespace devserver
