// What an uninstall or a discarded install leaves of a game's own folder.
#pragma once

#include <filesystem>
#include <string>

namespace bm::commands {

// The interface installs into <games folder>/<slug>/<platform>; once that folder
// is gone, the game's own folder goes too when nothing else is left in it.
// Nothing but an empty folder of exactly that shape is removed.
void remove_emptied_game_folder(const std::filesystem::path& install_path, const std::string& slug,
                                const std::string& platform, const std::filesystem::path& data_dir);

// The same for a folder known only by its path: its last name must be a
// platform id, and the name above it is taken as the slug.
void remove_emptied_game_folder(const std::filesystem::path& install_path,
                                const std::filesystem::path& data_dir);

}  // namespace bm::commands
