/*
 * Decodes the embedded PNG into a pixbuf the caller must release.
 */
#include "app/window_icon.h"

#include <cstddef>

namespace bm {

extern const unsigned char kWindowIconPng[];
extern const size_t kWindowIconPng_size;

GdkPixbuf* window_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, kWindowIconPng, kWindowIconPng_size, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf, so it needs its own reference to outlive the loader.
    if (icon) g_object_ref(icon);
  } else {
    // A loader must be closed before its release, even after a failed write.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

}  // namespace bm
