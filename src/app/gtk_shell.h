// The desktop shell as commands see it, on GTK and WebKitGTK.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/shell.h"

namespace bm {

class GtkShell : public Shell {
 public:
  GtkShell(std::string app_id, GApplication* app) : app_id_(std::move(app_id)), app_(app) {}

  // The window's view; GTK thread only. Emissions go nowhere until it is set.
  void set_view(WebKitWebView* view);

  Result<std::string> data_dir() override;
  Status emit(const std::string& event, const json::Value& payload) override;
  Status open_url(const std::string& url) override;
  Status restart(const std::string& path) override;

 private:
  static void deliver(GtkShell* shell, const std::string& script);

  std::string app_id_;
  GApplication* app_;
  WebKitWebView* view_ = nullptr;  // weak: cleared when the view goes
};

}  // namespace bm
