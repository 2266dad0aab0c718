#include "app/gtk_shell.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/bridge_queue.h"
#include "app/bridge_script.h"
#include "platform/app_data_dir.h"

namespace bm {

void GtkShell::set_view(WebKitWebView* view) {
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  view_ = view;
  if (view_) g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

Result<std::string> GtkShell::data_dir() { return app_data_dir(app_id_); }

void GtkShell::deliver(const std::string& script) {
  if (delivery_observer_) delivery_observer_(script);
  if (!view_) return;  // the window has gone: the event is dropped
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

Status GtkShell::emit(const std::string& event, const json::Value& payload) {
  // Serialised here, delivered on the GTK thread in the order of the calls.
  post_to_gtk_thread([this, script = event_script(event, payload.dump())] { deliver(script); });
  return Ok();
}

Status GtkShell::open_url(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return Ok();
  std::string message = error->message;
  g_error_free(error);
  return Err(message);
}

Status GtkShell::restart(const std::string& path) {
  // Give up the single-instance name first, or the new process would hand
  // itself over to this one and exit.
  if (GDBusConnection* bus = g_application_get_dbus_connection(app_)) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", app_id_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    if (reply) g_variant_unref(reply);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  execv(path.c_str(), argv);
  return Err(std::string("cannot start ") + path + ": " + std::strerror(errno));
}

}  // namespace bm
