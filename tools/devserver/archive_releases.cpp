/*
 * Builds demo game trees in memory, has a real archiver pack them and puts the archives into the
 * server's release store. add_archive_releases() drives this: for each archive game and platform
 * it takes a tree from demo_archive_tree(), packs it with zip_tree() and wraps the bytes with
 * archive_release(). Both packers share archive_with(), which works in a temporary folder and runs
 * the archiver as a child process. Failures travel as an empty optional with a text in `error`.
 */
#include "archive_releases.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "demo_data.h"
#include "renpy_demo.h"
#include "sprite_routes.h"

extern char** environ;

namespace devserver {

namespace fs = std::filesystem;

namespace {

// script_of("demo", 2) gives a label scene_2 that says "demo, scene 2." and returns.
std::string script_of(const std::string& slug, int scene) {
  return "label scene_" + std::to_string(scene) + ":\n    \"" + slug + ", scene " +
         std::to_string(scene) + ".\"\n    return\n";
}

// Answers what went wrong, or the empty text.
std::string write_tree(const fs::path& root, const std::vector<TreeEntry>& entries) {
  for (const TreeEntry& e : entries) {
    fs::path p = root / e.path;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    // A link's content is its target, stored as text, so the target need not exist yet. The
    // entry's mode is left unused, because chmod would follow the link and change the target.
    if (e.link) {
      fs::create_symlink(e.content, p, ec);
      if (ec) return "cannot create link " + e.path + ": " + ec.message();
      continue;
    }
    std::ofstream(p, std::ios::binary) << e.content;
    // chmod sets the exact bits whatever the umask, and the archiver then records them. It also
    // reports a file that could not be created, since there is no path to change.
    if (chmod(p.c_str(), e.mode) != 0) return "cannot write " + e.path;
  }
  return "";
}

}  // namespace

std::vector<TreeEntry> demo_archive_tree(const std::string& slug, const std::string& platform) {
  std::vector<TreeEntry> tree;
  for (const ReleaseFile& f : demo_launch_files(slug, platform, slug + ".exe"))
    tree.push_back({f.path, f.content, f.path.ends_with(".py") ? 0644u : 0755u});
  // Entries without a mode take TreeEntry's 0644. The last one is a link, so its content
  // "libdemo.so.1" names the file beside it.
  const std::vector<TreeEntry> rest = {
      {"README.txt", "Demo build of " + slug + " for " + platform + ".\n"},
      {"game/script.rpy", script_of(slug, 1)},
      {"game/scenes/scene_2.rpy", script_of(slug, 2)},
      {"lib/libdemo.so.1", "not really a library\n"},
      {"lib/libdemo.so", "libdemo.so.1", 0, true},
  };
  tree.insert(tree.end(), rest.begin(), rest.end());
  if (slug == kSpriteDemoSlug) {
    const std::vector<TreeEntry>& sprites = renpy_sprite_tree();
    tree.insert(tree.end(), sprites.begin(), sprites.end());
  }
  if (platform == "mac") {
    // For the slug "demo" the paths below start with "demo.app/Contents/".
    std::string app = slug + ".app/Contents/";
    tree.push_back({app + "MacOS/" + slug, demo_game_script(slug), 0644});
    tree.push_back({app + "Info.plist", "<plist><dict><key>CFBundleName</key><string>" + slug +
                                            "</string></dict></plist>\n"});
    tree.push_back({app + "Resources/game/script.rpy", script_of(slug, 1)});
  }
  return tree;
}

namespace {

// What Python's zipfile writes when told the archive comes from MS-DOS/Windows:
// host 0 and only the DOS attributes (0x10 folder, 0x20 archive), no Unix modes.
constexpr char kWindowsZip[] = R"(
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for top, dirs, files in os.walk("."):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(top, name)[2:]
            info = zipfile.ZipInfo.from_file(path, path)
            info.create_system = 0
            info.external_attr = 0x20
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(info, f.read())
)";

// Writes `entries` into a temporary folder, runs `argv` there with "@" standing for
// the archive's path, and answers the archive's bytes.
std::optional<std::string> archive_with(const std::vector<TreeEntry>& entries,
                                        std::vector<std::string> argv, std::string* error) {
  // mkdtemp replaces the six X's in place, so the string must be writable and must end with them.
  // Afterwards it holds the folder's real name.
  std::string tmpl = (fs::temp_directory_path() / "devserver-zip.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    *error = "cannot make a temporary folder";
    return std::nullopt;
  }
  fs::path work(tmpl);
  std::optional<std::string> out;
  *error = write_tree(work / "tree", entries);
  if (error->empty()) {
    // The archive lies beside the tree, not in it, so packing "." can't pick up the half-written
    // archive.
    std::string archive = (work / "out.zip").string();
    std::vector<char*> args;
    for (std::string& a : argv) {
      if (a == "@") a = archive;
      // The pointers reach into the strings of `argv`, so each is taken after "@" has been
      // replaced, and `argv` must not change until the child is started.
      args.push_back(a.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child changes folder. Entry names come out relative to the tree, and this process
    // keeps its own working folder for its other threads.
    posix_spawn_file_actions_addchdir_np(&actions, (work / "tree").c_str());
    pid_t pid;
    int status = 0;
    // The order matters: `pid` is set only by a successful spawn, and `status` means something
    // only after waitpid. A child killed by a signal counts as failed, as does a nonzero exit.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      *error = argv[0] + " failed";
    } else {
      std::ifstream in(archive, std::ios::binary);
      out = std::string(std::istreambuf_iterator<char>(in), {});
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  std::error_code ec;
  // Runs after success and failure alike, once the archive's bytes are in memory. A cleanup error
  // goes to `ec` and doesn't spoil the result.
  fs::remove_all(work, ec);
  return out;
}

}  // namespace

std::optional<std::string> zip_tree(const std::vector<TreeEntry>& entries, std::string* error) {
  // -y stores a link as a link; without it libdemo.so would be packed as a second copy of the
  // library. -X leaves out extra attributes such as user and group ids.
  return archive_with(entries, {"zip", "-q", "-r", "-y", "-X", "@", "."}, error);
}

std::optional<std::string> zip_tree_as_windows(const std::vector<TreeEntry>& entries,
                                               std::string* error) {
  std::vector<TreeEntry> files;
  for (const TreeEntry& e : entries)
    if (!e.link) files.push_back(e);  // Windows archivers store no links
  // With -c, Python's sys.argv[0] is "-c", so the archive's path in place of "@" arrives as
  // sys.argv[1].
  return archive_with(files, {"python3", "-c", kWindowsZip, "@"}, error);
}

Release archive_release(const std::string& slug, const std::string& platform,
                        const std::string& version, std::string archive) {
  Release r;
  r.slug = slug;
  r.platform = platform;
  r.version = version;
  r.distribution = "archive";
  r.files.push_back(
      file_from_content(slug + "-" + version + "-" + platform + ".zip", std::move(archive)));
  return r;
}

void add_archive_releases(DevServer& server) {
  for (const DemoGame& game : demo_games()) {
    if (game.distribution != "archive") continue;
    for (const std::string& platform : game.platforms) {
      std::string error;
      auto archive = zip_tree(demo_archive_tree(game.slug, platform), &error);
      // A failure costs only this platform's release; the loop goes on, so the server still offers
      // the others.
      if (!archive) {
        std::fprintf(stderr, "devserver: no archive release of %s: %s\n", game.slug.c_str(),
                     error.c_str());
        continue;
      }
      release_store(server).put(archive_release(game.slug, platform, game.version, *archive));
    }
  }
}

}  // namespace devserver
