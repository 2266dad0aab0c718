/*
 * Draws a small face and encodes it as a PNG by hand, with zlib doing only the compression and the
 * checksums. emote_png() picks a colour from a hash of the name, asks pixel() for every point, and
 * wraps the compressed rows in chunks. Nothing is stored, so each request draws its picture anew.
 */
#include "emote_routes.h"

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace devserver {
namespace {

constexpr int kSize = 32;

void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// The length counts the data alone, while the CRC covers type and data. IEND therefore has length
// 0 but still a CRC over its four letters.
void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

struct Rgba {
  uint8_t r, g, b, a;
};

// A round face: two eyes and a smile on a colour picked from the name.
Rgba pixel(int x, int y, Rgba face) {
  // Measures from pixel centres: x = 0 gives -15.5 and x = 31 gives 15.5, so the face is
  // symmetric. y grows downwards, which puts the mouth at positive cy.
  const double cx = x + 0.5 - kSize / 2.0, cy = y + 0.5 - kSize / 2.0;
  const double r = std::hypot(cx, cy);
  if (r > kSize / 2.0 - 1) return {0, 0, 0, 0};
  const Rgba ink = {40, 28, 48, 255};
  if (std::hypot(cx + 5.5, cy + 4) < 2.4 || std::hypot(cx - 5.5, cy + 4) < 2.4) return ink;
  const double mouth = std::hypot(cx, cy + 1);
  if (cy > 2 && mouth > 7 && mouth < 9.5) return ink;
  return face;
}

}  // namespace

std::string emote_png(const std::string& name) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  // The ranges 150 to 249, 120 to 239 and 90 to 229 fit a byte and stay lighter than the ink.
  const Rgba face = {static_cast<uint8_t>(150 + hash % 100),
                     static_cast<uint8_t>(120 + (hash >> 8) % 120),
                     static_cast<uint8_t>(90 + (hash >> 16) % 140), 255};
  std::string raw;
  for (int y = 0; y < kSize; ++y) {
    raw += '\0';  // no filter
    for (int x = 0; x < kSize; ++x) {
      Rgba p = pixel(x, y, face);
      raw += {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b),
              static_cast<char>(p.a)};
    }
  }
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
           reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  // compress() has replaced the upper bound in packed_size with the real length; the unused tail
  // must not enter the chunk.
  packed.resize(packed_size);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_u32(header, kSize);
  put_u32(header, kSize);
  header += {8, 6, 0, 0, 0};  // 8-bit RGBA, deflate, no filter method, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

void add_emote_routes(DevServer& server) {
  server.http().Get(R"(/emotes/([A-Za-z0-9_]+)\.png)",
                    [](const httplib::Request& req, httplib::Response& res) {
                      res.set_header("Cache-Control", "max-age=3600");
                      res.set_content(emote_png(req.matches[1]), "image/png");
                    });
}

}  // namespace devserver
