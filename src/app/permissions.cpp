/*
 * Decides which plugin calls may run and which addresses may be opened outside the program. A
 * fixed table is turned once into a set of full command addresses; a call passes when its address
 * is in that set and its source is the main frame of the main window on the own origin. The
 * opener's scope is a separate test on the start of an address and does not use the table.
 */
#include "app/permissions.h"

#include <set>

namespace bm {
namespace {

// Built on the first call and constant afterwards; the language makes that first build safe across
// threads. std::less<> lets the set be searched with a string_view without making a string.
const std::set<std::string, std::less<>>& granted() {
  static const std::set<std::string, std::less<>> table = [] {
    struct Plugin {
      const char* name;
      std::initializer_list<const char*> commands;
    };
    const Plugin plugins[] = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "shell_version"}},
        {"deep-link", {"get_current"}},
        {"dialog", {"open"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
          "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
          "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
          "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
          "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
          "scale_factor",       "scene_identifier",   "theme",           "title"}},
    };
    std::set<std::string, std::less<>> out;
    // The entry "dialog" with "open" becomes "plugin:dialog|open". Lookups compare the whole text,
    // so case and trailing spaces matter.
    for (const Plugin& p : plugins)
      for (const char* c : p.commands) out.insert(std::string(kPluginPrefix) + p.name + "|" + c);
    return out;
  }();
  return table;
}

// substr stops at the end of a shorter text, which then simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool plugin_command_granted(std::string_view address) { return granted().count(address) > 0; }

size_t granted_plugin_command_count() { return granted().size(); }

Status check_plugin_call(std::string_view address, const CallSource& source) {
  // All four conditions must hold. The origin is compared whole, so a longer host that begins the
  // same way is refused.
  if (plugin_command_granted(address) && source.window == kMainWindow &&
      source.origin == kOwnOrigin && source.main_frame)
    return Ok();
  return Err(std::string(address) + " not allowed on window \"" + source.window + "\" for " +
             (source.origin.empty() ? std::string("this page") : source.origin));
}

bool url_in_opener_scope(std::string_view url) {
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"})
    if (starts_with(url, scheme)) return true;
  return false;
}

}  // namespace bm
