// The shell's own operations the page reaches as "plugin:<plugin>|<command>":
// the opener, the folder picker, the application's identity and event
// subscriptions. Runs on the GTK thread; answers through `respond`.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <string>

#include "app/built_in_config.h"
#include "app/dispatcher.h"

namespace bm {

class PluginCalls {
 public:
  explicit PluginCalls(const BuiltInConfig& config) : config_(config) {}

  // Parent of the folder picker.
  void set_window(GtkWindow* window) { window_ = window; }

  // `address` has passed the permission check already.
  void call(const std::string& address, const json::Value& args, Responder respond);

 private:
  Result<json::Value> open_url(const json::Value& args);
  void reveal_item_in_dir(const json::Value& args, Responder respond);
  void open_dialog(const json::Value& args, Responder respond);
  Result<json::Value> listen(const json::Value& args);
  Result<json::Value> unlisten(const json::Value& args);

  const BuiltInConfig& config_;
  GtkWindow* window_ = nullptr;
  std::atomic<uint64_t> next_listener_{1};
};

// The value of argument `key` of plugin command `command`: null when an
// optional one is absent or null; the invalid-args text when a required one is missing.
Result<const json::Value*> plugin_arg(const json::Value& args, const char* command, const char* key,
                                      bool required);

}  // namespace bm
