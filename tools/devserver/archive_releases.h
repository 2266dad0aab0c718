// "archive" releases of the local publisher service: ZIP archives made by Info-ZIP zip from a
// generated game tree, so installs unpack what a real archiver wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dev_server.h"
#include "releases.h"

namespace devserver {

// One entry of a tree to archive: a file with its permission bits, or a link.
struct TreeEntry {
  std::string path;
  std::string content;  // a link's target when `link` is set
  uint32_t mode = 0644;
  bool link = false;
};

// A demo build of `slug` for `platform`: a launcher ".exe" (with its Linux launcher script beside
// it in a "pc" build), a "game" folder, a library with a
// versioned link; the "mac" build also holds an application bundle whose program carries no
// execute bits in the archive (the install restores them).
std::vector<TreeEntry> demo_archive_tree(const std::string& slug, const std::string& platform);

// The bytes of a ZIP archive of `entries`, made with `zip -r -y -X`; none when zip fails, with
// the reason in `error`.
std::optional<std::string> zip_tree(const std::vector<TreeEntry>& entries, std::string* error);
// The same files (links left out) in a ZIP archive as Windows writes one: made
// by Python's zipfile with host MS-DOS and no Unix modes, so nothing in it is
// executable.
std::optional<std::string> zip_tree_as_windows(const std::vector<TreeEntry>& entries,
                                               std::string* error);

// An "archive" release whose one file is `archive`, named "<slug>-<version>-<platform>.zip".
Release archive_release(const std::string& slug, const std::string& platform,
                        const std::string& version, std::string archive);

// An archive release of every demo game distributed as "archive", for each of its platforms.
void add_archive_releases(DevServer& server);

}  // namespace devserver
