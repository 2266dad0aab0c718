// The window icon (icons/32x32.png, embedded at build time).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace bm {

// A new reference, or null when the embedded picture cannot be decoded.
GdkPixbuf* window_icon();

}  // namespace bm
