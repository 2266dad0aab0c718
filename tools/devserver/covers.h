// Artwork the local publisher service draws itself: covers, banners and
// screenshots for the demo games, so the demo shows images without the network.
// They are drawn as SVG and served as JPEG pictures of a real service's
// sizes (600 x 900 covers), as a member's launcher gets them; the SVG stays
// served beside each picture, for reading where its lettering lies.
#pragma once

#include <string>

#include "demo_data.h"

namespace devserver {

enum class ArtKind { kCover, kBanner, kScreenshot };

// `index` varies the screenshots (1, 2, 3 ...).
std::string demo_art_svg(const DemoGame& game, ArtKind kind, int index = 1);

// The same picture as JPEG bytes, drawn once and kept; empty when it cannot be drawn.
std::string demo_art_jpeg(const DemoGame& game, ArtKind kind, int index = 1);

// Path of a picture on the server: "/demo-art/<slug>/cover.jpg",
// "/demo-art/<slug>/banner.jpg", "/demo-art/<slug>/shot-<n>.jpg"; its
// drawing's path ends in ".svg" instead.
std::string demo_art_path(const std::string& slug, ArtKind kind, int index = 1);

}  // namespace devserver
