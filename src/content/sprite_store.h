// The sprite files in the application data directory: developer sprite roots
// ("sprite-roots.json"), local manifests ("sprites-{slug}.json") and the cache
// of published manifests ("sprites-published-{slug}.json"). Manifests are
// stored and handed over as text, never parsed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace bm::content {

// Whether `slug` may name a manifest file: non-empty, only "-", 0-9 and a-z.
bool is_manifest_slug(std::string_view slug);

// The developer sprite root of `slug` (keys matched exactly; any file that is
// not one object of strings gives none).
std::optional<std::string> read_root(const std::filesystem::path& dir, std::string_view slug);

// The local manifest text; none when missing, unreadable or not UTF-8.
std::optional<std::string> read_manifest(const std::filesystem::path& dir, std::string_view slug);

// Whether the name ends (letter case ignored) with a Live2D, PNG or WebP suffix.
bool is_sprite_file(std::string_view name);

std::optional<std::filesystem::path> published_path(const std::filesystem::path& dir,
                                                    std::string_view slug);
std::optional<std::string> read_published(const std::filesystem::path& dir, std::string_view slug);
// A missing file, or a slug without a file, is success.
Status clear_published(const std::filesystem::path& dir, std::string_view slug);
// Writes a temporary file of its own (ending "json.tmp") and renames it over
// the cache, so concurrent writers never mix their texts.
Status write_published(const std::filesystem::path& dir, std::string_view slug,
                       std::string_view text);

// The published manifest of a game for the interface: the service's answer to
// GET {base}/sprites?slug=&platform= (cached on success), none after 403 or
// 404 (the cache deleted), and the cached text (or none) without a token or
// after any other failure.
std::optional<std::string> fetch_published(const std::filesystem::path& dir,
                                           const std::string& service_base,
                                           const std::optional<std::string>& token,
                                           const std::string& slug, const std::string& platform);

}  // namespace bm::content
