// The one application window: a GTK window holding the web view of the
// interface, its custom schemes, the bridge and the navigation rules.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/built_in_config.h"
#include "app/dispatcher.h"
#include "app/gtk_shell.h"
#include "app/page_recovery.h"
#include "app/plugin_calls.h"

namespace bm {

class MainWindow {
 public:
  MainWindow(GtkApplication* app, const BuiltInConfig& config, Dispatcher& dispatcher,
             GtkShell& shell);

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Un-minimises, shows and focuses the window.
  void focus();

 private:
  WebKitWebContext* make_context();
  WebKitUserContentManager* make_content_manager();
  void connect_view_signals();
  GtkWidget* make_stopped_message();
  void show_page();

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static void on_reload_clicked(GtkButton*, gpointer self);

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);

  const BuiltInConfig& config_;
  Dispatcher& dispatcher_;
  GtkShell& shell_;
  PluginCalls plugins_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The page, or in its place the message shown when it keeps stopping.
  GtkStack* pages_ = nullptr;
  GtkWidget* reload_button_ = nullptr;
  PageRecovery recovery_;
};

// The address of the page the window shows first.
std::string start_address(const BuiltInConfig& config);

}  // namespace bm
