// Fuzzes the `sprite` address: the decoder with its percent-decoding, and the
// whole lookup over a small fixture (an installed game with loose files and
// an "images.rpa", a developer sprite root, and a file outside both). An
// answer is 200 with a file of the fixture or 404 with an empty body, and the
// file outside is never served.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "content/sprite_lookup.h"
#include "library/folder_walk.h"
#include "library/install_index.h"
#include "library/test_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace bm;

constexpr char kSecret[] = "outside every folder the scheme may serve";

void check(bool ok) {
  if (!ok) std::abort();
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// root/data: the index (game "g") and the sprite roots (slug "dev");
// root/games/g: the install; root/dev: the root; root/secret.png: neither.
const fs::path& data_dir() {
  static const library::TestFolder scratch("sprite_fuzz");
  static const fs::path data = [] {
    const fs::path& root = scratch.root();
    if (root.empty()) std::abort();
    const fs::path game = root / "games/g";
    put(game / "game/images/a.png", "loose png");
    put(game / "game/two.txt", "loose text");
    fs::copy_file(BM_SPRITE_ARCHIVE, game / "game/images.rpa");
    put(root / "dev/b.png", "root png");
    put(root / "dev/images/sprites/c.webp", "root webp");
    put(root / "dev/d.model3.json", "{}");
    put(root / "secret.png", kSecret);
    put(root / "games/secret.png", kSecret);
    check(library::upsert_index_p(library::index_path(root / "data"), "g", game.string(), "1", "pc")
              .ok());
    put(root / "data/sprite-roots.json", "{\"dev\":\"" + (root / "dev").string() + "\"}");
    return root / "data";
  }();
  return data;
}

std::optional<fs::path> first_install_of(const fs::path& data, std::string_view slug) {
  for (const library::InstallRecord& r : library::read_index(library::index_path(data)))
    if (r.slug == slug) return fs::path(r.install_path);
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view address(reinterpret_cast<const char*>(data), size);
  if (std::optional<content::SpriteAddress> parsed = content::parse_uri(address)) {
    check(!parsed->slug.empty() && !parsed->path.empty());
    check(valid_utf8(parsed->slug) && valid_utf8(parsed->path));
    check(parsed->slug.find('/') == std::string::npos);
  }
  content::SpriteResponse r =
      content::answer_sprite(address, data_dir(), {first_install_of, library::find_game_dir});
  if (r.status == 200) {
    check(r.headers.size() == 3 && r.body != kSecret);
  } else {
    // Only the header that lets the page see the status.
    const decltype(r.headers) cors = {{"access-control-allow-origin", "*"}};
    check(r.status == 404 && r.headers == cors && r.body.empty());
  }
  return 0;
}
