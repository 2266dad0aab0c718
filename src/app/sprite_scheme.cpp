/*
 * Joins the content side's sprite lookup to the library's install index and hands the lookup's
 * answer on as a SpriteAnswer.
 */
#include "app/sprite_scheme.h"

#include "content/sprite_lookup.h"
#include "library/folder_walk.h"
#include "library/install_index.h"

namespace bm {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> first_install_of(const fs::path& data_dir, std::string_view slug) {
  // Of several records with the same slug, the first in index order wins.
  for (const library::InstallRecord& r : library::read_index(library::index_path(data_dir)))
    if (r.slug == slug) return fs::path(r.install_path);
  return std::nullopt;
}

}  // namespace

SpriteAnswer answer_sprite_address(std::string_view address, Shell& shell) {
  Result<std::string> dir = shell.data_dir();
  // An unresolvable data directory is no error here: the lookup gets nullopt and still decides the
  // answer.
  content::SpriteResponse r =
      content::answer_sprite(address, dir.ok() ? std::optional<fs::path>(*dir) : std::nullopt,
                             {first_install_of, library::find_game_dir});
  return SpriteAnswer{r.status, std::move(r.headers), std::move(r.body)};
}

}  // namespace bm
