#include "app/window_size.h"

#include <algorithm>

namespace bm {

WindowFit fit_window(Extent configured, Extent minimum, Extent work_area, Extent frame) {
  // At least one pixel is left to the content, whatever a frame takes.
  const Extent room{std::max(1, work_area.width - frame.width),
                    std::max(1, work_area.height - frame.height)};
  WindowFit fit;
  fit.minimum = {std::min(minimum.width, room.width), std::min(minimum.height, room.height)};
  fit.size = {std::clamp(configured.width, fit.minimum.width, room.width),
              std::clamp(configured.height, fit.minimum.height, room.height)};
  return fit;
}

Area keep_within(Area work_area, Extent outer, int x, int y) {
  auto axis = [](int at, int size, int start, int length) {
    if (size >= length) return start;
    return std::clamp(at, start, start + length - size);
  };
  return {axis(x, outer.width, work_area.x, work_area.width),
          axis(y, outer.height, work_area.y, work_area.height), outer.width, outer.height};
}

namespace {

struct Configured {
  Extent minimum;
  GtkWidget* view;
};

Extent extent_of(const WindowConfig& w) { return {w.width, w.height}; }
Extent minimum_of(const WindowConfig& w) { return {w.min_width, w.min_height}; }

Area work_area_of(GdkMonitor* monitor) {
  GdkRectangle r{};
  gdk_monitor_get_workarea(monitor, &r);
  return {r.x, r.y, r.width, r.height};
}

// The monitor a centred window opens on before it is shown: the one under the
// pointer, else the middle one of the display's, as GTK places it.
GdkMonitor* opening_monitor(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      if (GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y)) return m;
    }
  }
  const int count = gdk_display_get_n_monitors(display);
  return count > 0 ? gdk_display_get_monitor(display, count / 2) : nullptr;
}

void apply(GtkWindow* window, GtkWidget* view, const WindowFit& fit) {
  gtk_widget_set_size_request(view, fit.minimum.width, fit.minimum.height);
  gtk_window_resize(window, fit.size.width, fit.size.height);
}

// Once on screen the frame and the monitor are known: the window is brought
// within that monitor's work area, frame included.
gboolean on_first_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  const auto* configured = static_cast<const Configured*>(data);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), data);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gdk_window);
  if (!gdk_window || !monitor) return FALSE;
  GdkRectangle outer{};
  gdk_window_get_frame_extents(gdk_window, &outer);
  const Extent frame{std::max(0, outer.width - gdk_window_get_width(gdk_window)),
                     std::max(0, outer.height - gdk_window_get_height(gdk_window))};
  const Area work = work_area_of(monitor);
  GtkWindow* window = GTK_WINDOW(widget);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  // The member's own size is never changed here: only a first size too large for the area.
  const WindowFit fit =
      fit_window({width, height}, configured->minimum, {work.width, work.height}, frame);
  apply(window, configured->view, fit);
  const Area placed = keep_within(
      work, {fit.size.width + frame.width, fit.size.height + frame.height}, outer.x, outer.y);
  if (placed.x != outer.x || placed.y != outer.y) gtk_window_move(window, placed.x, placed.y);
  return FALSE;
}

}  // namespace

void fit_to_work_area(GtkWindow* window, GtkWidget* view, const WindowConfig& config) {
  WindowFit fit{extent_of(config), minimum_of(config)};
  if (GdkMonitor* monitor = opening_monitor(window)) {
    const Area work = work_area_of(monitor);
    fit = fit_window(extent_of(config), minimum_of(config), {work.width, work.height}, {});
  }
  gtk_window_set_default_size(window, fit.size.width, fit.size.height);
  gtk_widget_set_size_request(view, fit.minimum.width, fit.minimum.height);
  auto* configured = new Configured{minimum_of(config), view};
  g_signal_connect_data(
      window, "map-event", G_CALLBACK(on_first_map), configured,
      [](gpointer data, GClosure*) { delete static_cast<Configured*>(data); }, GConnectFlags(0));
}

}  // namespace bm
