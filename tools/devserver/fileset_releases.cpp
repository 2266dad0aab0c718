/*
 * Generates file-set releases in memory and puts them into the server's release store.
 * add_fileset_releases() publishes one generation of each file-set game, and every POST to
 * /dev/bump counts a game's generation up and publishes again. Content depends only on slug,
 * versions and generation, so fileset_release() can recreate the preceding data file for a patch
 * instead of keeping it. publish() takes the launch file's path from the release already in the
 * store, so it skips a platform that has none.
 */
#include "fileset_releases.h"

#include <zstd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "demo_data.h"
#include "platform/sha256.h"

namespace devserver {
namespace {

constexpr size_t kPakSize = 8 << 20;
constexpr size_t kMusicSize = 4 << 20;

uint32_t seed_of(const std::string& text) {
  uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

std::string script(const std::string& slug, const std::string& version) {
  return "# " + slug + " " + version + "\nlabel start:\n    \"Version " + version +
         " of the story begins.\"\n    return\n";
}

std::string notes(const std::string& version) {
  return "Release notes of version " + version + ".\n";
}

// Shared between the setup code and the bump handler, which keeps it alive through its shared_ptr.
// The mutex guards the map once requests can arrive.
struct Bumps {
  std::mutex mu;
  std::map<std::string, size_t> generation;  // slug → published generation
};

std::mutex bumps_mu;
std::map<const DevServer*, std::shared_ptr<Bumps>>& all_bumps() {
  static std::map<const DevServer*, std::shared_ptr<Bumps>> all;
  return all;
}

std::vector<std::string> versions_of(const DemoGame& game, size_t generation) {
  // Index 0 is the version before the catalogue's, index 1 the catalogue's own, and later ones are
  // counted up. With 0.4.2 before 0.5.0, generation 3 gives 0.4.2, 0.5.0, 0.5.1, 0.5.2. The list
  // has more than `generation` entries, so it can be indexed by it.
  std::vector<std::string> v = {game.older_versions.empty() ? "0.0.1" : game.older_versions[0],
                                game.version};
  while (v.size() <= generation) v.push_back(next_version(v.back()));
  return v;
}

bool is_fileset(const DemoGame& game) {
  return game.distribution != "file" && game.distribution != "archive";
}

void publish(DevServer& server, const DemoGame& game, size_t generation) {
  ReleaseStore& store = release_store(server);
  std::optional<Release> built;
  for (const std::string& platform : game.platforms) {
    if (platform == "android") continue;
    std::shared_ptr<const Release> current = store.find(game.slug, platform);
    if (!current || current->files.empty()) continue;
    // The generated files are the same on each platform, so the costly build runs once and each
    // platform gets a copy with its own launch files.
    if (!built)
      built = fileset_release(game.slug, platform, versions_of(game, generation), generation, {});
    Release r = *built;
    r.platform = platform;
    // The launch target that the install group published for this game, with
    // its Linux launcher beside it in a PC build.
    std::vector<ReleaseFile> files =
        demo_launch_files(game.slug, platform, current->files.front().path);
    // Launch files must stay in front: the next publish reads the launch path from files.front().
    files.insert(files.end(), r.files.begin(), r.files.end());
    r.files = std::move(files);
    store.put(std::move(r));
  }
}

}  // namespace

std::string noise(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  // Fills whole groups of four bytes, low byte first, so the result does not depend on the
  // machine's byte order. A remainder stays zero: size 10 gives 8 random bytes and 2 zeros.
  for (size_t i = 0; i + 4 <= size; i += 4) {
    uint32_t v = gen();
    out[i] = static_cast<char>(v);
    out[i + 1] = static_cast<char>(v >> 8);
    out[i + 2] = static_cast<char>(v >> 16);
    out[i + 3] = static_cast<char>(v >> 24);
  }
  return out;
}

// `data` with a few hundred scattered runs rewritten.
std::string edited(std::string data, uint32_t seed) {
  std::mt19937 gen(seed);
  for (int i = 0; i < 300; ++i) {
    // Keeps the 48-byte run inside the data, which must be longer than 64 bytes for the
    // subtraction to work. At most 300 * 48 = 14400 bytes change, so a patch for the 8 MiB file
    // stays small.
    size_t at = gen() % (data.size() - 64);
    for (size_t k = 0; k < 48; ++k) data[at + k] = static_cast<char>(gen());
  }
  return data;
}

std::string zstd_patch(const std::string& old_content, const std::string& new_content) {
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  size_t longest = std::max(old_content.size(), new_content.size());
  // The window has to span the longer content so that matches can reach back into the old one. For
  // 8 MiB the loop stops at 23, since 2^23 is exactly 8388608.
  int window_log = 10;
  while (window_log < 31 && (size_t{1} << window_log) < longest) ++window_log;
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, window_log);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
  // The prefix is referenced, not copied, and holds for the next compression only. The decoder
  // needs the same old content as its prefix.
  ZSTD_CCtx_refPrefix(cctx.get(), old_content.data(), old_content.size());
  std::string out(ZSTD_compressBound(new_content.size()), '\0');
  size_t n =
      ZSTD_compress2(cctx.get(), out.data(), out.size(), new_content.data(), new_content.size());
  // A compression error comes back as an empty string, not as an exception.
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

std::string next_version(const std::string& version) {
  size_t end = version.size();
  size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(version[start - 1]))) --start;
  // Without a number at the end there is nothing to count, so "1.0b" becomes "1.0b.1". Otherwise
  // only the last number grows, with no carry: "0.9.9" becomes "0.9.10".
  if (start == end) return version + ".1";
  return version.substr(0, start) + std::to_string(std::stoull(version.substr(start)) + 1);
}

Release fileset_release(const std::string& slug, const std::string& platform,
                        const std::vector<std::string>& versions, size_t generation,
                        const std::vector<ReleaseFile>& launchers) {
  const uint32_t seed = seed_of(slug);
  std::string pak = noise(kPakSize, seed);
  std::string previous_pak;
  // Replays every edit from the first generation on, so the same generation always has the same
  // bytes and previous_pak ends as the file one step earlier. `generation` must be a valid index
  // into `versions`.
  for (size_t g = 1; g <= generation; ++g) {
    previous_pak = pak;
    pak = edited(std::move(pak), seed + static_cast<uint32_t>(g));
  }
  const std::string& version = versions[generation];
  Release r;
  r.slug = slug;
  r.platform = platform;
  r.version = version;
  r.distribution = "sync";
  r.files = launchers;
  r.files.push_back(file_from_content("README.txt", "The " + slug + " demo build.\n"));
  // The seed ignores the generation, so the music is identical in every version and an update can
  // leave it alone.
  r.files.push_back(file_from_content("game/music.ogg", noise(kMusicSize, seed ^ 0x5a5a5a5au)));
  r.files.push_back(file_from_content("game/script.rpy", script(slug, version)));
  r.files.push_back(file_from_content("game/notes-" + version + ".txt", notes(version)));
  ReleaseFile data = file_from_content("game/data.pak", std::move(pak));
  if (generation > 0) {
    const std::string key = "patches/data.pak-" + versions[generation - 1] + ".zst";
    // pak has been moved into `data`, so the new content is read from there. The delta names the
    // old file by its hash, next to the key and size of the patch blob.
    r.blobs[key] = zstd_patch(previous_pak, data.content);
    data.deltas = {{bm::sha256_hex(previous_pak), key, r.blobs[key].size()}};
  }
  r.files.push_back(std::move(data));
  return r;
}

void add_fileset_releases(DevServer& server) {
  auto bumps = std::make_shared<Bumps>();
  {
    std::lock_guard<std::mutex> lock(bumps_mu);
    all_bumps()[&server] = bumps;
  }
  const char* start = std::getenv("DEVSERVER_FILESETS");
  const size_t first = start && std::string(start) == "earlier" ? 0 : 1;
  for (const DemoGame& game : demo_games()) {
    if (!is_fileset(game)) continue;
    // No lock is needed yet, because the handler that shares this map is registered only after the
    // loop.
    bumps->generation[game.slug] = first;
    publish(server, game, first);
  }

  server.http().Post("/dev/bump", [&server, bumps](const httplib::Request& req,
                                                   httplib::Response& res) {
    const DemoGame* game = find_demo_game(req.get_param_value("game"));
    if (!game || !is_fileset(*game)) {
      res.status = 404;
      res.set_content(R"({"code":"no_fileset","message":"No file-set game"})", "application/json");
      return;
    }
    size_t generation;
    {
      std::lock_guard<std::mutex> lock(bumps->mu);
      // Counting under the lock gives two simultaneous bumps different generations. The lock is
      // released before the slow build.
      generation = ++bumps->generation[game->slug];
    }
    publish(server, *game, generation);
    nlohmann::json answer = {{"game", game->slug},
                             {"version", versions_of(*game, generation)[generation]}};
    res.set_content(answer.dump(), "application/json");
  });
}

}  // namespace devserver
