#include "app/gtk_shell.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/bridge_call.h"
#include "app/bridge_queue.h"
#include "app/bridge_script.h"
#include "engine/install_driver.h"
#include "platform/app_data_dir.h"

namespace bm {
namespace {

// A newer progress event of a game and platform makes a waiting one stale.
std::string replacing_key(const std::string& event, const json::Value& payload) {
  if (event != engine::kInstallProgressEvent) return "";
  const json::Value* slug = payload.find("slug");
  const json::Value* platform = payload.find("platform");
  if (!slug || !slug->is_string() || !platform || !platform->is_string()) return "";
  return event + "\n" + slug->as_string() + "\n" + platform->as_string();
}

}  // namespace

void GtkShell::set_view(WebKitWebView* view) {
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  view_ = view;
  if (view_) g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

Result<std::string> GtkShell::data_dir() { return app_data_dir(app_id_); }

// The text goes as an argument WebKit converts itself, to the relay in the
// bridge's world: nothing is parsed as script, and the launcher makes no
// script value (WebKit expects values of its own context, which it drops
// when idle) and keeps no reply past a message's handler.
void GtkShell::hand_over(const char* kind, const std::string& key, const std::string& text) {
  if (delivery_observer_) delivery_observer_(Delivery{kind, key, text});
  if (!view_) return;  // the window has gone: the text is dropped
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "kind", "s", kind);
  g_variant_dict_insert(&dict, "key", "s", key.c_str());
  g_variant_dict_insert(&dict, "text", "s", text.c_str());
  GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
  static const std::string body = delivery_body();
  webkit_web_view_call_async_javascript_function(view_, body.c_str(),
                                                 static_cast<gssize>(body.size()), args,
                                                 kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(args);
}

Status GtkShell::emit(const std::string& event, const json::Value& payload) {
  // Serialised here, delivered on the GTK thread in the order of the calls.
  auto deliver = [this, event, text = page_text(payload.dump())] {
    hand_over("event", event, text);
  };
  std::string key = replacing_key(event, payload);
  if (key.empty())
    post_to_gtk_thread(std::move(deliver));
  else
    post_replacing(std::move(key), std::move(deliver));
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
