// The window's first size on the monitor it opens on: the configured size
// where the monitor's work area (the screen less its panels) holds it, frame
// included, else what the work area leaves; the minimum gives way the same way.
// Sizes the member chooses later are the window manager's, within the work area.
#pragma once

#include <gtk/gtk.h>

#include "app/built_in_config.h"

namespace bm {

struct Extent {
  int width = 0;
  int height = 0;
  bool operator==(const Extent&) const = default;
};

struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct WindowFit {
  Extent size;     // the content's size
  Extent minimum;  // the least content size the window keeps
  bool operator==(const WindowFit&) const = default;
};

// `frame`: what the window's decoration adds around its content.
WindowFit fit_window(Extent configured, Extent minimum, Extent work_area, Extent frame);

// Where a window of `outer` size (frame included) whose frame stands at (x, y)
// goes so that it lies within `work_area`: moved no more than it must, and to
// the area's top left corner where it is larger.
Area keep_within(Area work_area, Extent outer, int x, int y);

// Sizes `window` (and the least size of `view`, its content) for the work area
// of the monitor it opens on, before it is shown, and corrects for the frame
// once the window is on screen.
void fit_to_work_area(GtkWindow* window, GtkWidget* view, const WindowConfig& config);

}  // namespace bm
