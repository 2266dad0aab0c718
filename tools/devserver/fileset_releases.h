// File-set ("sync") releases of the demo games: generated game folders whose
// versions differ the way real updates do. From one version to the next a
// large file changes in scattered places and ships a zstd patch from the
// version before, a script changes without a patch, a notes file is dropped
// and another added, and the rest stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dev_server.h"
#include "releases.h"

namespace devserver {

// `size` pseudo-random bytes, the same for the same seed.
std::string noise(size_t size, uint32_t seed);
// `data` with a few hundred scattered runs rewritten, the way an update edits a large file.
std::string edited(std::string data, uint32_t seed);

// A patch that decodes to `new_content` with `old_content` as its prefix, made
// with libzstd as `zstd --patch-from` makes it.
std::string zstd_patch(const std::string& old_content, const std::string& new_content);

// "0.9.3" → "0.9.4": the last number counts up.
std::string next_version(const std::string& version);

// The file set of `slug` for `platform` at `versions[generation]`; every
// generation after the first carries patches from the one before. `launchers`
// (the game's launch files, the same in every version) come first.
Release fileset_release(const std::string& slug, const std::string& platform,
                        const std::vector<std::string>& versions, size_t generation,
                        const std::vector<ReleaseFile>& launchers);

// Publishes a file set of every demo game whose distribution is not "file"
// or "archive", at the catalogue's version (at the version before it with
// DEVSERVER_FILESETS=earlier), and serves POST /dev/bump?game=SLUG, which
// publishes the game's next version and answers {"game","version"}. Comes
// after add_install_routes.
void add_fileset_releases(DevServer& server);

}  // namespace devserver
