/*
 * Holds the facts of one demo game and makes its sprite files by running a Python script that
 * writes into a temporary folder. The files are then read into memory and the folder is removed,
 * so nothing later depends on the disk. The first call for the tree pays for the script; later
 * calls get the same vector, even if it came out empty.
 */
#include "renpy_demo.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sprite_routes.h"

extern char** environ;

namespace devserver {
namespace {

namespace fs = std::filesystem;

// Looks args[0] up in PATH and waits for the child. A failed spawn, a death by signal and a
// non-zero exit all give false. `args` needs at least the program name.
bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int status = 0;
  return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 &&
         waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<TreeEntry> make_sprite_tree() {
  std::vector<TreeEntry> tree;
  std::string tmpl = (fs::temp_directory_path() / "devserver-sprites.XXXXXX").string();
  // mkdtemp writes the real folder name over the X's in `tmpl`, so the path is taken from it only
  // afterwards.
  if (!mkdtemp(tmpl.data())) return tree;
  fs::path out(tmpl);
  if (!run({"python3", BM_RENPY_SPRITES_SCRIPT, out.string(), BM_LIVE2D_SAMPLE_DIR})) {
    std::fprintf(stderr, "devserver: the sprite files of %s could not be made\n", kSpriteDemoSlug);
  } else {
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      tree.push_back({fs::relative(e.path(), out).string(),
                      std::string(std::istreambuf_iterator<char>(in), {})});
    }
  }
  // The error_code form keeps a failed cleanup from throwing away a tree that is already read.
  std::error_code ec;
  fs::remove_all(out, ec);
  return tree;
}

}  // namespace

DemoGame renpy_demo_game() {
  DemoGame g;
  g.slug = kSpriteDemoSlug;
  g.title = "Thimble Theatre";
  g.required_tier = 0;
  g.version = "1.4.0";
  g.distribution = "archive";
  g.platforms = {"pc", "mac"};
  g.updated_days_ago = 60;
  g.released_days_ago = 300;
  g.tagline = "A puppet theatre with a cast of its own.";
  g.description =
      "A travelling puppet theatre arrives in town, and its puppets have opinions about the "
      "plays. Built with Ren'Py; its cast can be browsed in the Sprites tab.";
  g.changelog = "New outfits for Wren; Haru greets the audience.";
  g.older_versions = {"1.3.2"};
  g.colour_a = "#2b1d3f";
  g.colour_b = "#f2a65a";
  g.motif = 1;
  return g;
}

const std::vector<TreeEntry>& renpy_sprite_tree() {
  static const std::vector<TreeEntry> tree = make_sprite_tree();
  return tree;
}

}  // namespace devserver
