// The Ren'Py demo game whose install holds sprite files: layered images of a
// composite character (loose, and inside "images.rpa") and the genuine
// Live2D sample model, described by its published sprite manifest.
#pragma once

#include <vector>

#include "archive_releases.h"
#include "demo_data.h"

namespace devserver {

DemoGame renpy_demo_game();

// The sprite files under the install folder, made once per process by
// renpy_sprites.py (the model comes from the UI's node_modules). Empty, with
// a line on stderr, when they cannot be made.
const std::vector<TreeEntry>& renpy_sprite_tree();

}  // namespace devserver
