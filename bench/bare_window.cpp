// The floor of the start benchmark: a bare WebKitGTK window of the launcher's
// size that loads one static page and does nothing else; with "software", it
// draws without compositing, as the launcher does on a machine without a GPU;
// with "cpu", it composites but Skia paints the layers on the processor.
// usage: bare_window <width> <height> <page file> [default|software|cpu]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argc > 4 ? argv[4] : "default";
  // Read by the web process, which inherits it.
  if (mode == "cpu") g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", TRUE);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  if (mode == "software")
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  gchar* uri = g_filename_to_uri(argv[3], nullptr, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
