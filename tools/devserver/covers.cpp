#include "covers.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "dev_server.h"

namespace devserver {
namespace {

struct Size {
  int w;
  int h;
};

Size size_of(ArtKind kind) {
  switch (kind) {
    case ArtKind::kCover:
      return {600, 900};
    case ArtKind::kBanner:
      return {1600, 600};
    case ArtKind::kScreenshot:
      return {1280, 720};
  }
  return {600, 900};
}

// One of a few simple patterns, placed by `seed` so each picture differs.
void motif(std::ostringstream& o, int which, Size s, int seed, const std::string& colour) {
  const double cx = s.w * (0.3 + 0.4 * ((seed * 37) % 10) / 10.0);
  const double cy = s.h * 0.38;
  const double r = std::min(s.w, s.h) * 0.22;
  o << "<g fill='" << colour << "' stroke='" << colour << "'>";
  switch (which % 6) {
    case 0:  // a lamp with rays
      for (int i = 0; i < 12; ++i) {
        double a = i * M_PI / 6;
        o << "<line x1='" << cx << "' y1='" << cy << "' x2='" << cx + std::cos(a) * r * 2
          << "' y2='" << cy + std::sin(a) * r * 2 << "' stroke-width='4' opacity='0.35'/>";
      }
      o << "<circle cx='" << cx << "' cy='" << cy << "' r='" << r * 0.5 << "' opacity='0.9'/>";
      break;
    case 1:  // reeds and water lines
      for (int i = 0; i < 9; ++i) {
        double x = s.w * (i + 0.5) / 9;
        o << "<path d='M" << x << " " << s.h << " Q" << x + 20 << " " << s.h * 0.6 << " " << x - 10
          << " " << s.h * (0.35 + 0.04 * (i % 3))
          << "' fill='none' stroke-width='5' opacity='0.5'/>";
      }
      break;
    case 2:  // sparks
      for (int i = 0; i < 40; ++i) {
        double x = s.w * (((i * 53 + seed * 17) % 100) / 100.0);
        double y = s.h * (((i * 29 + seed * 11) % 70) / 100.0);
        o << "<circle cx='" << x << "' cy='" << y << "' r='" << 2 + i % 5 << "' opacity='0.7'/>";
      }
      break;
    case 3:  // greenhouse panes
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 4; ++j)
          o << "<rect x='" << s.w * 0.15 + i * s.w * 0.12 << "' y='" << s.h * 0.12 + j * s.h * 0.1
            << "' width='" << s.w * 0.1 << "' height='" << s.h * 0.08
            << "' fill='none' stroke-width='3' opacity='0.45'/>";
      break;
    case 4:  // blossoms
      for (int i = 0; i < 14; ++i) {
        double x = s.w * (((i * 41 + seed * 7) % 100) / 100.0);
        double y = s.h * (((i * 23 + seed * 13) % 60) / 100.0 + 0.05);
        o << "<circle cx='" << x << "' cy='" << y << "' r='" << r * 0.18 << "' opacity='0.55'/>";
      }
      break;
    default:  // a crescent
      o << "<circle cx='" << cx << "' cy='" << cy << "' r='" << r << "' opacity='0.85'/>"
        << "<circle cx='" << cx + r * 0.4 << "' cy='" << cy - r * 0.2 << "' r='" << r
        << "' fill='#000' stroke='none' opacity='0.55'/>";
  }
  o << "</g>";
}

// Rolling hills across the lower part of the picture, in two layers, so that
// covers and banners read as a scene rather than a bare gradient.
void hills(std::ostringstream& o, Size s, int seed, const std::string& colour) {
  for (int layer = 0; layer < 2; ++layer) {
    const double base = s.h * (layer == 0 ? 0.74 : 0.84);
    const double rise = s.h * (layer == 0 ? 0.07 : 0.05);
    const double shift = s.w * (((seed + layer * 3) * 29) % 10) / 20.0;
    o << "<path d='M0 " << base;
    for (int i = 1; i <= 4; ++i) {
      const double x = s.w * i / 4;
      o << " Q" << x - s.w / 8 + shift / 4 << " " << base - rise * (i % 2 ? 1.6 : 0.4) << " " << x
        << " " << base - rise * ((i + layer) % 3) / 2;
    }
    o << " L" << s.w << " " << s.h << " L0 " << s.h << "Z' fill='" << colour << "' opacity='"
      << (layer == 0 ? 0.55 : 0.85) << "'/>";
  }
}

// The words of `title` in lines of at most `limit` characters (a longer word
// stands on a line of its own).
std::vector<std::string> wrapped(const std::string& title, size_t limit) {
  std::vector<std::string> lines;
  std::istringstream words(title);
  for (std::string word; words >> word;) {
    if (!lines.empty() && lines.back().size() + 1 + word.size() <= limit)
      lines.back() += " " + word;
    else
      lines.push_back(word);
  }
  return lines;
}

// The title set as a publisher's cover sets it: in lines inside the middle 76 %
// of the width (the cards zoom their cover a little on hover) and in the lower
// part, clear of the badges the cards put at their corners. Glyph widths are
// estimated generously, so that no line reaches the edges in the usual serif fonts.
void cover_title(std::ostringstream& o, const std::string& title, Size s) {
  constexpr double kEm = 0.64;  // estimated average glyph width, in ems
  const std::vector<std::string> lines = wrapped(title, 12);
  size_t longest = 1;
  for (const std::string& line : lines) longest = std::max(longest, line.size());
  const double size = std::min(64.0, s.w * 0.76 / (kEm * static_cast<double>(longest)));
  const double last = s.h * 0.8;
  for (size_t i = 0; i < lines.size(); ++i) {
    const double y = last - size * 1.1 * static_cast<double>(lines.size() - 1 - i);
    o << "<text x='50%' y='" << y << "' text-anchor='middle' font-family='serif' font-size='"
      << size << "' fill='#fff' stroke='#000' stroke-opacity='0.3'>" << html_escape(lines[i])
      << "</text>";
  }
}

}  // namespace

// Banners carry no lettering: the heroes set the title and chips over them and
// crop them to their own shape. Covers carry the title, small enough to fit.
std::string demo_art_svg(const DemoGame& game, ArtKind kind, int index) {
  const Size s = size_of(kind);
  const int seed = index + static_cast<int>(kind) * 3;
  std::ostringstream o;
  o << "<svg xmlns='http://www.w3.org/2000/svg' width='" << s.w << "' height='" << s.h
    << "' viewBox='0 0 " << s.w << " " << s.h << "'>"
    << "<defs><linearGradient id='g' x1='0' y1='0' x2='0' y2='1'>"
    << "<stop offset='0' stop-color='" << game.colour_a << "'/>"
    << "<stop offset='1' stop-color='" << game.colour_b << "'/></linearGradient></defs>"
    << "<rect width='100%' height='100%' fill='url(#g)'/>";
  motif(o, game.motif, s, seed, game.colour_b);
  hills(o, s, seed, game.colour_a);
  if (kind == ArtKind::kCover) cover_title(o, game.title, s);
  if (kind == ArtKind::kScreenshot) {
    // A dialogue box with one short line, well inside the 16:9 frame it is shown in.
    o << "<rect x='" << s.w * 0.05 << "' y='" << s.h * 0.72 << "' width='" << s.w * 0.9
      << "' height='" << s.h * 0.22 << "' rx='18' fill='#000' opacity='0.55'/>"
      << "<text x='" << s.w * 0.08 << "' y='" << s.h * 0.82
      << "' font-family='serif' font-size='34' fill='#fff'>" << html_escape(game.title)
      << " — scene " << index << "</text>";
  }
  o << "</svg>";
  return o.str();
}

namespace {

std::string rasterised(const std::string& svg) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (!loader) return "";
  std::string jpeg;
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()),
                                            svg.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* picture = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  gchar* bytes = nullptr;
  gsize size = 0;
  if (picture &&
      gdk_pixbuf_save_to_buffer(picture, &bytes, &size, "jpeg", nullptr, "quality", "88", nullptr))
    jpeg.assign(bytes, size);
  g_free(bytes);
  if (!read) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return jpeg;
}

}  // namespace

std::string demo_art_jpeg(const DemoGame& game, ArtKind kind, int index) {
  static std::mutex lock;
  static std::map<std::tuple<std::string, ArtKind, int>, std::string> drawn;
  const auto key = std::make_tuple(game.slug, kind, index);
  {
    std::lock_guard<std::mutex> held(lock);
    if (auto it = drawn.find(key); it != drawn.end()) return it->second;
  }
  std::string jpeg = rasterised(demo_art_svg(game, kind, index));
  std::lock_guard<std::mutex> held(lock);
  if (!jpeg.empty()) drawn.emplace(key, jpeg);
  return jpeg;
}

std::string demo_art_path(const std::string& slug, ArtKind kind, int index) {
  switch (kind) {
    case ArtKind::kCover:
      return "/demo-art/" + slug + "/cover.jpg";
    case ArtKind::kBanner:
      return "/demo-art/" + slug + "/banner.jpg";
    case ArtKind::kScreenshot:
      return "/demo-art/" + slug + "/shot-" + std::to_string(index) + ".jpg";
  }
  return "";
}

}  // namespace devserver
