// Joining untrusted relative paths (from manifests, bundle streams, sprite
// addresses) under a base folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace bm {

// Appends the name components of `rel` to `base`, or answers none when `rel`
// is empty, begins with a slash, has a ".." component anywhere, begins with a
// "." component, or holds a NUL byte. Backslashes count as slashes; empty and
// inner "." components are dropped. Purely textual: the file system is never
// touched and `base` is used unchanged.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                               std::string_view rel);

}  // namespace bm
