// The interface's files, embedded at build time by tools/embed_assets.
#pragma once

#include <span>
#include <string_view>

namespace bm {

struct EmbeddedAsset {
  const char* path;         // request path, beginning with "/"
  std::string_view brotli;  // the file as one Brotli stream
};

struct ScriptDigest {
  const char* path;
  const char* source;  // "'sha256-<base64>'", for a content security policy
};

// Both defined in the generated assets.cpp.
std::span<const EmbeddedAsset> embedded_assets();
std::span<const ScriptDigest> script_digests();

}  // namespace bm
