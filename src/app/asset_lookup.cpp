/*
 * Answers a request from the embedded table by turning its target into a list of candidate paths
 * and taking the first whose stream decodes. The target loses its query and fragment, is
 * percent-decoded, and is then looked up by exact, case-sensitive path. The decoded bytes and the
 * matched path together choose the content type. The table is only read, so the body handed back
 * is a fresh string.
 */
#include "app/asset_lookup.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "platform/percent_decode.h"
#include "platform/unicode.h"

namespace bm {
namespace {

// An empty path gives "/", since path[0] then reads the terminating null.
std::string key_of(const std::string& path) { return path[0] == '/' ? path : "/" + path; }

const EmbeddedAsset* find(std::span<const EmbeddedAsset> table, const std::string& key) {
  for (const EmbeddedAsset& a : table)
    if (key == a.path) return &a;
  return nullptr;
}

bool starts_with(std::string_view bytes, std::string_view sig) {
  return bytes.substr(0, sig.size()) == sig;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::optional<std::string> brotli_decode(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!dec) return std::nullopt;
  constexpr size_t kStep = 4096;
  std::string out;
  out.reserve(stream.size());
  uint8_t in_buf[kStep], out_buf[kStep];
  size_t pos = 0;
  size_t avail_in = 0;
  const uint8_t* next_in = in_buf;
  for (;;) {
    // Refilled only when the decoder has used up the buffer, because next_in still points into it
    // until then.
    if (avail_in == 0 && pos < stream.size()) {
      avail_in = std::min(kStep, stream.size() - pos);
      std::copy_n(stream.data() + pos, avail_in, in_buf);
      pos += avail_in;
      next_in = in_buf;
    }
    size_t avail_out = kStep;
    uint8_t* next_out = out_buf;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(out_buf), kStep - avail_out);
    // A finished stream must also be the whole input: one extra byte after its end makes the
    // result none.
    if (r == BROTLI_DECODER_RESULT_SUCCESS)
      return avail_in == 0 && pos == stream.size() ? std::optional<std::string>(std::move(out))
                                                   : std::nullopt;
    if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // When the decoder wants more output room instead, the loop goes round again with an empty
    // out_buf.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0 && pos == stream.size())
      return std::nullopt;  // the stream ends early
  }
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
  struct Signature {
    std::string_view magic;
    const char* type;
  };
  // The wasm magic needs its explicit length: it begins with a null byte, so a plain literal would
  // become an empty view, which matches every file.
  static const Signature kSignatures[] = {
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {std::string_view("\0asm", 4), "application/wasm"},
  };
  for (const Signature& s : kSignatures)
    if (starts_with(bytes, s.magic)) return s.type;
  if (starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  struct Extension {
    std::string_view ext;
    const char* type;
  };
  static const Extension kExtensions[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},          {".png", "image/png"},      {".svg", "image/svg+xml"},
      {".json", "application/json"}, {".webp", "image/webp"},    {".ico", "image/x-icon"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  for (const Extension& e : kExtensions)
    if (ends_with(path, e.ext)) return e.type;
  return "application/octet-stream";
}

AssetAnswer lookup_asset(std::string_view target, std::span<const EmbeddedAsset> table) {
  // Cuts at whichever of the two marks comes first, so "/assets/app.js#z?y" leaves
  // "/assets/app.js". This precedes the decoding, so an escaped mark stays part of the path.
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = to_valid_utf8(percent_decode(path));
  if (!decoded.empty() && decoded[0] == '/') decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";

  // "/docs" tries "/docs", "/docs.html" and "/docs/index.html" in turn, then falls back to
  // "/index.html".
  const std::string candidates[] = {decoded, decoded + ".html", decoded + "/index.html",
                                    "index.html"};
  for (const std::string& candidate : candidates) {
    std::string key = key_of(candidate);
    const EmbeddedAsset* asset = find(table, key);
    if (!asset) continue;
    std::optional<std::string> bytes = brotli_decode(asset->brotli);
    if (!bytes) continue;  // a damaged stream counts as absent
    // The type follows the matched key, not the target: "/docs" served from "/docs/index.html" is
    // text/html.
    return AssetAnswer{200, content_type_for(key, *bytes), std::move(*bytes)};
  }
  // Reached only when "/index.html" itself is absent or damaged, since it is the last candidate of
  // every request.
  return AssetAnswer{500, "text/plain", "asset not found: " + key_of(decoded)};
}

}  // namespace bm
