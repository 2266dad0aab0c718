/*
 * Carries out the plugin commands this platform supports: opening addresses, showing files in the
 * file manager, picking a folder, and the small app and event queries. PluginCalls::call picks the
 * method by name. Quick commands return a result that is answered at once; revealing files and the
 * folder dialog take the responder with them in a heap-allocated job, which a GLib callback later
 * answers and frees. Arguments are checked first, through plugin_arg and the json readers, so a
 * bad call ends before anything is opened.
 */
#include "app/plugin_calls.h"

#include <gio/gio.h>

#include <memory>

#include "app/permissions.h"
#include "service/session.h"

namespace bm {
namespace {

// GLib sets the error whenever the launch returns false, so it can be read without a test. Its
// message is copied before the error is freed.
Status launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return Ok();
  std::string message = error->message;
  g_error_free(error);
  return Err(message);
}

std::string error_text(const std::string& command, const std::string& key,
                       const std::string& message) {
  return "invalid args `" + key + "` for command `" + command + "`: " + message;
}

// Carries a reveal request across the asynchronous D-Bus call. The paths stay with it because the
// fallback needs the first one again.
struct RevealJob {
  std::vector<std::string> paths;
  Responder respond;
};

// The file manager did not take the paths: open the folder of the first instead.
// Where no program opens folders, the member is told so in words, not in GLib's.
void reveal_fallback(RevealJob* job) {
  GAppInfo* opener = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (!opener) {
    job->respond(Err(std::string("No program to open folders is set up on this desktop.")));
    return;
  }
  g_object_unref(opener);
  // front() needs at least one path; reveal_item_in_dir answers an empty list before it makes a
  // job. For "/a/b.txt" the folder opened is "/a".
  gchar* parent = g_path_get_dirname(job->paths.front().c_str());
  GFile* folder = g_file_new_for_path(parent);
  gchar* uri = g_file_get_uri(folder);
  Status st = launch_default(uri);
  g_free(uri);
  g_object_unref(folder);
  g_free(parent);
  if (st.ok())
    job->respond(json::Value());
  else
    job->respond(std::move(st).take_error());
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes over the job made in reveal_item_in_dir, so it is freed on the success and the fallback
  // path alike.
  std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    job->respond(json::Value());
    return;
  }
  // No file manager on the bus, a refusal and a timeout all arrive here as an error and lead to
  // the same fallback.
  g_error_free(error);
  reveal_fallback(job.get());
}

struct DialogJob {
  GtkFileChooserNative* chooser;
  Responder respond;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes over the job made in open_dialog. The answer starts as null and stays so when the dialog
  // is cancelled or the choice has no local path.
  std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
  json::Value answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name) answer = json::Value(std::string(name));
    g_free(name);
  }
  // Drops the reference that open_dialog got when it created the chooser; the dialog must not be
  // used after this.
  g_object_unref(job->chooser);
  job->respond(std::move(answer));
}

}  // namespace

// An optional argument that is missing or null comes back as a null pointer, so callers need one
// test. A required one fails only when missing: an explicit null is returned as a value and left
// to the caller's type check.
Result<const json::Value*> plugin_arg(const json::Value& args, const char* command, const char* key,
                                      bool required) {
  const json::Value* v = args.find(key);
  if (v && v->is_null() && !required) return static_cast<const json::Value*>(nullptr);
  if (!v && required)
    return Err(error_text(command, key,
                          std::string("command ") + command + " missing required key " + key));
  return v;
}

// The address must begin with kPluginPrefix, which is cut off by length without a comparison.
// Granted commands with no branch here, such as those of "menu", end in the last line's error.
void PluginCalls::call(const std::string& address, const json::Value& args, Responder respond) {
  std::string name = address.substr(std::string(kPluginPrefix).size());
  if (name == "opener|open_url") return respond(open_url(args));
  if (name == "opener|reveal_item_in_dir") return reveal_item_in_dir(args, std::move(respond));
  if (name == "dialog|open") return open_dialog(args, std::move(respond));
  if (name == "app|version") return respond(json::Value(config_.version));
  if (name == "app|name") return respond(json::Value(config_.product_name));
  if (name == "event|listen") return respond(listen(args));
  if (name == "event|unlisten") return respond(unlisten(args));
  respond(Err(address + " is not supported on this platform"));
}

Result<json::Value> PluginCalls::open_url(const json::Value& args) {
  BM_ASSIGN_OR_RETURN(const json::Value* url_arg, plugin_arg(args, "open_url", "url", true));
  Result<std::string> url = json::read_text(*url_arg);
  if (!url.ok()) return Err(error_text("open_url", "url", url.error()));
  BM_ASSIGN_OR_RETURN(const json::Value* with, plugin_arg(args, "open_url", "with", false));
  if (with) return Err("opening with a chosen program is not supported on this platform");
  // The same scope as for clicked links, tested before the address is printed or launched.
  if (!url_in_opener_scope(*url)) return Err("Not allowed to open url " + *url);
  // Where no browser shows the page (one that will not run as root, none at
  // all), the member opens the address by hand.
  if (service::is_pairing_address(config_.deployment.site_url, *url))
    g_printerr("Pairing page: %s\n", url->c_str());
  BM_TRY(launch_default(*url));
  return json::Value();
}

void PluginCalls::reveal_item_in_dir(const json::Value& args, Responder respond) {
  Result<const json::Value*> arg = plugin_arg(args, "reveal_item_in_dir", "paths", true);
  if (!arg.ok()) return respond(std::move(arg).take_error());
  auto paths = json::read_list<std::string>(**arg, json::read_text);
  if (!paths.ok()) return respond(Err(error_text("reveal_item_in_dir", "paths", paths.error())));
  // Nothing to show counts as success, and from here on the list has a first path.
  if (paths->empty()) return respond(json::Value());

  // A plain pointer, because it travels as GLib callback data. on_show_items frees it, or the
  // branch below when there is no session bus and so no callback.
  auto* job = new RevealJob{*paths, std::move(respond)};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    reveal_fallback(job);
    delete job;
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& path : job->paths) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    g_object_unref(file);
  }
  // Returns at once; on_show_items gets the outcome, after 10 seconds at the latest. The pending
  // call keeps the connection alive, so the reference below can be dropped.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                         nullptr, on_show_items, job);
  g_object_unref(bus);
}

void PluginCalls::open_dialog(const json::Value& args, Responder respond) {
  Result<const json::Value*> arg = plugin_arg(args, "open", "options", false);
  if (!arg.ok()) return respond(std::move(arg).take_error());
  const json::Value* options = *arg;
  const json::Value* directory = options ? options->find("directory") : nullptr;
  // Missing options end here as well, so the helper below can use the pointer without a test.
  if (!directory || !directory->is_bool() || !directory->as_bool())
    return respond(Err("only the folder picker is supported on this platform"));
  auto text = [&](const char* key) -> std::string {
    const json::Value* v = options->find(key);
    return v && v->is_string() ? v->as_string() : std::string();
  };
  std::string title = text("title");
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.empty() ? "Select a folder" : title.c_str(), window_,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  std::string start = text("defaultPath");
  // A start folder that does not exist is ignored, and the dialog opens in its default place.
  if (!start.empty() && g_file_test(start.c_str(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
  // The method returns while the dialog is still open; the page gets its answer from
  // on_dialog_response.
  auto* job = new DialogJob{chooser, std::move(respond)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

Result<json::Value> PluginCalls::listen(const json::Value& args) {
  BM_ASSIGN_OR_RETURN(const json::Value* event, plugin_arg(args, "listen", "event", true));
  if (!event->is_string())
    return Err(error_text("listen", "event", json::invalid_type(*event, "a string")));
  BM_ASSIGN_OR_RETURN(const json::Value* handler, plugin_arg(args, "listen", "handler", true));
  if (!handler->is_integer())
    return Err(error_text("listen", "handler", json::invalid_type(*handler, "u32")));
  // The event and handler are checked but not stored. fetch_add returns the value before the
  // addition, so successive calls get successive ids.
  return json::Value(next_listener_.fetch_add(1));
}

Result<json::Value> PluginCalls::unlisten(const json::Value& args) {
  BM_ASSIGN_OR_RETURN(const json::Value* event, plugin_arg(args, "unlisten", "event", true));
  if (!event->is_string())
    return Err(error_text("unlisten", "event", json::invalid_type(*event, "a string")));
  BM_ASSIGN_OR_RETURN(const json::Value* id, plugin_arg(args, "unlisten", "eventId", true));
  if (!id->is_integer())
    return Err(error_text("unlisten", "eventId", json::invalid_type(*id, "u32")));
  // listen stores nothing, so there is nothing to remove: an integer id is accepted even if it was
  // never given out or is sent twice.
  return json::Value();
}

}  // namespace bm
