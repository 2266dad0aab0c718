// Releases described by a text file, for benchmarks that publish a large file
// set kept on disk. The first line is "slug<TAB>platform<TAB>version<TAB>
// distribution"; each further line is "path<TAB>size<TAB>sha256<TAB>disk path".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "releases.h"

namespace devserver {

// The release of `list`, or none with `error` set to what is wrong.
std::optional<Release> read_release_list(const std::filesystem::path& list, std::string& error);

}  // namespace devserver
