/*
 * Removes a game's own folder once the platform folder inside it is gone, working from paths and
 * names. The overload that gets only a path derives slug and platform and hands them to the other,
 * which makes the checks and the removal. Every refusal is silent, so callers learn nothing of the
 * outcome.
 */
#include "app/emptied_game_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"

namespace bm::commands {

namespace sfs = std::filesystem;

namespace {

// "a/b/" names the folder b, as "a/b" does.
sfs::path folder_of(const sfs::path& path) {
  return path.has_filename() ? path : path.parent_path();
}

}  // namespace

void remove_emptied_game_folder(const sfs::path& install_path, const std::string& slug,
                                const std::string& platform, const sfs::path& data_dir) {
  // A slug of ".." or "a/b" could make the comparison below meaningless, so only plain single
  // names pass.
  for (const std::string& name : {slug, platform})
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return;
  const sfs::path folder = folder_of(install_path);
  const sfs::path game = folder.parent_path();
  if (folder.filename() != platform || game.filename() != slug) return;
  if (!check_folder_delete(game, {data_dir}).ok()) return;
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the folder's place is left alone.
  if (::lstat(game.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // Fails, and keeps the folder, when anything is left inside.
  ::rmdir(game.c_str());
}

void remove_emptied_game_folder(const sfs::path& install_path, const sfs::path& data_dir) {
  const sfs::path folder = folder_of(install_path);
  const std::string platform = folder.filename().string();
  if (platform != "pc" && platform != "mac" && platform != "android") return;
  // For "/pc" the name above is empty, which the other overload refuses.
  remove_emptied_game_folder(folder, folder.parent_path().filename().string(), platform, data_dir);
}

}  // namespace bm::commands
