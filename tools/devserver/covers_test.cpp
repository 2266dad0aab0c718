/*
 * Checks the artwork from the outside: each kind of picture is drawn, then decoded again to learn
 * its real size, and its path and repeatability are compared with what is expected.
 */
#include "covers.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

namespace devserver {
namespace {

// The picture's size as a decoder reads it from the bytes; {0, 0} when they are no JPEG.
std::pair<int, int> jpeg_size(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
  std::pair<int, int> size{0, 0};
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
    size = {gdk_pixbuf_get_width(picture), gdk_pixbuf_get_height(picture)};
  } else {
    // Reached when writing or closing failed. A loader has to be closed before its last reference
    // is dropped, even after bad data.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return size;
}

TEST(DemoArt, PicturesAreJpegsOfARealServicesSizes) {
  const DemoGame* game = find_demo_game("starlit-ferry");
  ASSERT_NE(game, nullptr);
  const struct {
    ArtKind kind;
    std::pair<int, int> size;
    const char* path;
  } cases[] = {
      {ArtKind::kCover, {600, 900}, "/demo-art/starlit-ferry/cover.jpg"},
      {ArtKind::kBanner, {1600, 600}, "/demo-art/starlit-ferry/banner.jpg"},
      {ArtKind::kScreenshot, {1280, 720}, "/demo-art/starlit-ferry/shot-2.jpg"},
  };
  // Index 2 goes to all three kinds, but only the screenshot's path carries it, as "shot-2"; cover
  // and banner paths ignore it.
  for (const auto& c : cases) {
    EXPECT_EQ(demo_art_path(game->slug, c.kind, 2), c.path);
    const std::string jpeg = demo_art_jpeg(*game, c.kind, 2);
    EXPECT_EQ(jpeg_size(jpeg), c.size) << c.path;
    EXPECT_EQ(demo_art_jpeg(*game, c.kind, 2), jpeg) << "drawn once and kept";
  }
  const DemoGame* other = find_demo_game("lantern-keep");
  ASSERT_NE(other, nullptr);
  // Pictures are kept under slug, kind and index, so two games' covers must not share an entry.
  EXPECT_NE(demo_art_jpeg(*other, ArtKind::kCover), demo_art_jpeg(*game, ArtKind::kCover));
}

}  // namespace
}  // namespace devserver
