// The desktop shell as commands see it, on GTK and WebKitGTK.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <utility>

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

  // GTK thread: hands the page the answer of its call `key`.
  void answer(const std::string& key, const std::string& text) { hand_over("answer", key, text); }

  // One text as it is handed to the page: `kind` "answer" or "event", `key`
  // the call's key or the event's name.
  struct Delivery {
    std::string kind, key, text;
  };
  // Tests: sees each text as it is handed to the view, on the thread that
  // hands it over. Set on the GTK thread before any emission.
  void set_delivery_observer(std::function<void(const Delivery&)> observer) {
    delivery_observer_ = std::move(observer);
  }

 private:
  void hand_over(const char* kind, const std::string& key, const std::string& text);

  std::string app_id_;
  GApplication* app_;
  WebKitWebView* view_ = nullptr;  // weak: cleared when the view goes
  std::function<void(const Delivery&)> delivery_observer_;
};

}  // namespace bm
