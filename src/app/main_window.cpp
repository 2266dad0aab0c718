/*
 * Builds the application window around a WebKitGTK view and reacts to what happens in it. The
 * constructor works in a fixed order: web context, content manager, view, the stack with the page
 * and the stopped message, signal handlers, and last the first load. From then on the code runs
 * from signals, whose handlers get the MainWindow back through their data pointer. A page call
 * enters through on_message, is split into key and text and handed to route_call; its answer goes
 * back through the shell under the same key. Navigation stays on the own origin, and an ended web
 * process leads to a reload or the message.
 */
#include "app/main_window.h"

#include <cstdio>
#include <string_view>

#include "app/bridge_call.h"
#include "app/bridge_queue.h"
#include "app/bridge_script.h"
#include "app/font_stacks.h"
#include "app/permissions.h"
#include "app/uri_schemes.h"
#include "app/window_icon.h"
#include "app/window_size.h"
#include "platform/app_data_dir.h"
#include "platform/font_families.h"
#include "platform/gpu.h"

namespace bm {
namespace {

bool own_address(const std::string& uri) {
  std::string own = std::string(kOwnOrigin);
  return uri == own || uri.rfind(own + "/", 0) == 0 || uri.rfind(own + "?", 0) == 0 ||
         uri.rfind(own + "#", 0) == 0;
}

// Frames our own page may create without leaving the origin.
bool inert_address(const std::string& uri) { return uri == "about:blank" || uri == "about:srcdoc"; }

std::string origin_of(const char* uri) {
  std::string s = uri ? uri : "";
  size_t scheme_end = s.find("://");
  if (scheme_end == std::string::npos) return "";
  size_t end = s.find_first_of("/?#", scheme_end + 3);
  return s.substr(0, end);
}

// The relay's message: the call's key, a line feed, the call's text. A key
// is short printable ASCII: it goes back to the page as a script string.
bool split_message(const std::string& message, std::string& key, std::string& call) {
  size_t cut = message.find('\n');
  // "7\nabc" splits into key "7" and call "abc". Only the first line feed cuts, so the call's text
  // may hold more of them. An empty key, or one longer than 64 characters, fails.
  if (cut == 0 || cut == std::string::npos || cut > 64) return false;
  // The range leaves out the space (0x20), control characters and DEL (0x7f). Bytes above 0x7f
  // fail too: where char is signed they are negative and fall under the lower bound.
  for (size_t i = 0; i < cut; ++i)
    if (message[i] < 0x21 || message[i] > 0x7e) return false;
  key = message.substr(0, cut);
  call = message.substr(cut + 1);
  return true;
}

bool link_click(WebKitNavigationAction* action) {
  return webkit_navigation_action_get_navigation_type(action) ==
         WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
}

// A clicked link outside the origin goes to the browser when the opener may open it.
void open_outside(WebKitNavigationAction* action, const std::string& uri) {
  // Only a real click counts, so a script on the page cannot start other programs by navigating.
  // The launch reports no error, so a link that no program takes does nothing.
  if (!link_click(action) || !url_in_opener_scope(uri)) return;
  g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

constexpr char kPageName[] = "page";
constexpr char kStoppedName[] = "stopped";
constexpr char kStoppedText[] = "The launcher's page stopped unexpectedly.";

// The texts are worded to stand in the brackets of the log lines in on_web_process_terminated. The
// return after the switch answers for reasons not named in it.
std::string_view ending_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was ended on request";
  }
  return "for an unknown reason";
}

}  // namespace

// Shared by the first load and show_page, so a reload comes back to the same page the window
// started with.
std::string start_address(const BuiltInConfig& config) {
  return std::string(kOwnOrigin) + "/" + config.window.start_page;
}

MainWindow::MainWindow(GtkApplication* app, const BuiltInConfig& config, Dispatcher& dispatcher,
                       GtkShell& shell)
    : config_(config), dispatcher_(dispatcher), shell_(shell), plugins_(config) {
  const WindowConfig& w = config.window;
  window_ = GTK_WINDOW(gtk_application_window_new(app));
  gtk_widget_set_name(GTK_WIDGET(window_), w.label.c_str());
  gtk_window_set_title(window_, w.title.c_str());
  gtk_window_set_resizable(window_, w.resizable);
  gtk_window_set_position(window_, w.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  // gtk_window_set_icon takes its own reference, so the one from window_icon is dropped here.
  // Without an icon the window keeps the default.
  if (GdkPixbuf* icon = window_icon()) {
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }

  // The context and the content manager can be given to a view only while it is created, so both
  // must be complete before g_object_new.
  WebKitWebContext* context = make_context();
  WebKitUserContentManager* content = make_content_manager();
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
      "is-controlled-by-automation", config.deployment.automation ? TRUE : FALSE, nullptr));
  // The view holds its own references by now; these two calls give up the ones the make_ methods
  // returned.
  g_object_unref(content);
  g_object_unref(context);
  // Without a graphics device the compositor runs in software GL, redrawing the
  // whole window at every frame of any animation: painting only what changed
  // costs far less there. Automation keeps the default, since the driver's
  // screenshot of some pages never answers without compositing.
  if (!config.deployment.automation && !gpu_present())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The inner size never goes below the minimum (the view asks for it), unless
  // the monitor's work area is smaller.
  fit_to_work_area(window_, GTK_WIDGET(view_), w);
  // Both children stay in the stack for the window's life. Showing the message only hides the
  // view, which keeps its settings and handlers for the next load.
  pages_ = GTK_STACK(gtk_stack_new());
  gtk_stack_add_named(pages_, GTK_WIDGET(view_), kPageName);
  gtk_stack_add_named(pages_, make_stopped_message(), kStoppedName);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(pages_));
  // Connected before the first load, so that load already passes through on_decide_policy.
  connect_view_signals();

  plugins_.set_window(window_);
  shell_.set_view(view_);
  // The load comes last: once the page runs it may send calls, and those need the window in
  // plugins_ and the view in shell_.
  webkit_web_view_load_uri(view_, start_address(config).c_str());
}

// Returns a context with one reference owned by the caller. Schemes are registered here, before a
// view exists, because the start address itself uses one of them.
WebKitWebContext* MainWindow::make_context() {
  Result<std::string> data = app_data_dir(config_.identifier);
  WebKitWebContext* context;
  // Without a data folder the window still opens, on an ephemeral context that keeps everything in
  // memory. Cookies and local storage then end with the program.
  if (data.ok()) {
    std::string cache = std::string(g_get_user_cache_dir()) + "/" + config_.identifier;
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", (*data + "/webview").c_str(), "base-cache-directory",
        (cache + "/webview").c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    g_printerr("%s; the interface's settings will not be kept\n", data.error().c_str());
    context = webkit_web_context_new_ephemeral();
  }
  register_uri_schemes(context, shell_);
  if (config_.deployment.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return context;
}

// Sets up two script worlds. The page script runs among the page's own scripts, the relay in
// kBridgeWorld, and the message handler exists only in that second world, so page scripts reach it
// only through the relay. Both are injected at document start, before the page's own scripts run.
WebKitUserContentManager* MainWindow::make_content_manager() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string root = std::string(g_get_home_dir()) + "/BrindlemothGames";
  const std::string script = page_bridge_script(root, config_.deployment.site_url);
  WebKitUserScript* page =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      relay_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, page);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(page);
  webkit_user_script_unref(relay);
  // The font rules are worked out once, from the families installed at this moment. At user level,
  // ordinary rules give way to the page's own.
  const std::string fonts = resolved_font_css(font_family_installed);
  WebKitUserStyleSheet* stacks =
      webkit_user_style_sheet_new(fonts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, stacks);
  webkit_user_style_sheet_unref(stacks);
  // No view uses this manager yet, so no message can arrive between this registration and the
  // connection of the signal below.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                         kBridgeWorld);
  g_signal_connect(content, "script-message-with-reply-received", G_CALLBACK(on_message), this);
  return content;
}

void MainWindow::connect_view_signals() {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // The page (or an automation session) closing the view closes the window,
  // and with it the application.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
  // GObject sets these fields to null when the widgets go away, which is what the null tests in
  // focus, on_message and the other handlers rely on. It keeps the addresses of the fields, so
  // this object must not move while the widgets live.
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

GtkWidget* MainWindow::make_stopped_message() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new(kStoppedText), FALSE, FALSE, 0);
  // Kept in a field so that the keyboard focus can be put on it when the message appears.
  reload_button_ = gtk_button_new_with_label("Reload");
  gtk_widget_set_halign(reload_button_, GTK_ALIGN_CENTER);
  g_signal_connect(reload_button_, "clicked", G_CALLBACK(on_reload_clicked), this);
  gtk_box_pack_start(GTK_BOX(box), reload_button_, FALSE, FALSE, 0);
  return box;
}

// The page boots as on any start; installs and games go on in this process
// meanwhile and report to the new page through their events.
void MainWindow::show_page() {
  // Loads the start address afresh instead of reloading the view's last address. After the old web
  // process has ended, the load also makes WebKit start a new one.
  gtk_stack_set_visible_child_name(pages_, kPageName);
  webkit_web_view_load_uri(view_, start_address(config_).c_str());
}

void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // The process can also end while the window is being torn down; a reload or a message would then
  // touch widgets on their way out.
  if (!self->view_ || !self->window_ || gtk_widget_in_destruction(GTK_WIDGET(self->window_)))
    return;
  const std::string why(ending_reason(reason));
  // With ends at 0 s and 30 s, the first reloads the page and the second shows the message. The
  // clock is a steady one, so setting the system time does not disturb this.
  if (self->recovery_.ended(PageRecovery::Clock::now()) == PageRecovery::Step::kReload) {
    g_printerr("The page's web process ended (%s); reloading the page\n", why.c_str());
    self->show_page();
    return;
  }
  g_printerr("The page's web process ended (%s) again soon after a reload; showing a message\n",
             why.c_str());
  gtk_stack_set_visible_child_name(self->pages_, kStoppedName);
  gtk_widget_grab_focus(self->reload_button_);
}

void MainWindow::on_reload_clicked(GtkButton*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!self->view_) return;
  // Recorded before loading, so that if the page ends again within the minute the message returns
  // instead of an automatic reload.
  self->recovery_.reloaded(PageRecovery::Clock::now());
  self->show_page();
}

void MainWindow::focus() {
  if (!window_) return;
  gtk_window_deiconify(window_);
  // Widgets start hidden in GTK 3, so this also makes the stack's children visible; the stack
  // still draws only the chosen one.
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

// The reply is left to WebKit, which answers it when the handler returns:
// the answer goes to the page later, as text, with the events.
gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  std::string key, call;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    const bool whole = split_message(text, key, call);
    g_free(text);
    if (!whole) key.clear();
  }
  // An empty key stands for each rejected form: a value that is no string, a missing line feed, a
  // malformed key. Without a key no answer could be matched to its call, so the message is only
  // logged.
  if (key.empty()) {
    g_printerr("A bridge message without its call's key was dropped\n");
    return TRUE;
  }
  // The responder can run after this handler has returned, as with the folder dialog. It therefore
  // holds its own copy of the key and the shell, not this window.
  GtkShell* shell = &self->shell_;
  Responder respond =
      queued_responder([shell, key](std::string text) { shell->answer(key, text); });
  if (!self->view_) {
    respond(Err("the window is closing"));
    return TRUE;
  }
  // The relay forwards only the top frame's own calls; the view's address
  // tells which origin that frame shows now.
  CallSource source{self->config_.window.label, origin_of(webkit_web_view_get_uri(self->view_)),
                    true};
  // Gives route_call both ways onward: the dispatcher, and a function that leads to the plugin
  // calls.
  route_call(
      call, source, self->dispatcher_,
      [self](const std::string& address, const json::Value& args, Responder r) {
        self->plugins_.call(address, args, std::move(r));
      },
      std::move(respond));
  return TRUE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the default: show it
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request for a new window fails this test even for an own address. It then falls through to
  // the refusal below, and open_outside leaves it alone because the opener's scope has no app
  // scheme.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (own_address(uri) || inert_address(uri))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Anything else stays out of the view: new windows are refused, links to the
  // web open in the browser, dropped files and scripted navigations are dropped.
  open_outside(action, uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  open_outside(action, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  // Null tells WebKit that no new view is made, so the page stays in this single view.
  return nullptr;
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                       gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  unsigned major = 0, minor = 0, micro = 0;
  // A version "1.4.2" is read as 1, 4 and 2; parts the text lacks keep their 0.
  sscanf(kVersion, "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

// The driver gets the view that already exists instead of a new one, after the window is shown.
// WebKit accepts it because the constructor marked it as controlled by automation.
WebKitWebView* MainWindow::on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->focus();
  return self->view_;
}

}  // namespace bm
