// Finds the answer of one request to the application's own origin in the
// asset table: candidates, the index.html fallback and the content type.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/asset_table.h"

namespace bm {

struct AssetAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
};

// `target` is the request address without its origin ("/x.js?y#z", "", ...).
AssetAnswer lookup_asset(std::string_view target, std::span<const EmbeddedAsset> table);

// The full Brotli decoding of one stream, in 4 KiB steps; none when it is damaged.
std::optional<std::string> brotli_decode(std::string_view stream);

// Content type by the bytes' signature, else by the path's extension.
std::string content_type_for(std::string_view path, std::string_view bytes);

}  // namespace bm
