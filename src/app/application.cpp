#include "app/application.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/built_in_config.h"
#include "app/commands.h"
#include "app/deep_links.h"
#include "app/desktop_entry.h"
#include "app/dispatcher.h"
#include "app/gtk_shell.h"
#include "app/main_window.h"
#include "platform/http.h"
#include "platform/process.h"

namespace bm {
namespace {

// Everything start-up creates; it lives until the process ends.
struct App {
  BuiltInConfig config;
  GtkApplication* gtk = nullptr;
  AppState state;
  std::unique_ptr<GtkShell> shell;
  std::unique_ptr<Dispatcher> dispatcher;
  MainWindow* window = nullptr;
};

void focus_main(App* app) {
  if (app->window) app->window->focus();
}

void ensure_window(App* app) {
  if (app->window) return;
  app->window = new MainWindow(app->gtk, app->config, *app->dispatcher, *app->shell);
  focus_main(app);  // the start-up hook
}

std::string executable_path() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  std::string path = exe ? exe : "";
  g_free(exe);
  return path;
}

void on_startup(GApplication*, gpointer data) {
  auto* app = static_cast<App*>(data);
  // Before the page asks which games run.
  CommandContext ctx{app->state, *app->shell, app->config.deployment};
  commands::resume_running_games(ctx);
  std::string exe = executable_path();
  for (const std::string& scheme : app->config.deep_link_schemes) {
    Status st = register_url_handler(app->config.identifier, exe, scheme);
    if (!st.ok())
      g_printerr("cannot register the %s: handler: %s\n", scheme.c_str(), st.error().c_str());
  }
}

// The first launch and every later one (the second-launch callback).
void on_activate(GApplication*, gpointer data) {
  auto* app = static_cast<App*>(data);
  ensure_window(app);
  focus_main(app);
}

void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
  auto* app = static_cast<App*>(data);
  ensure_window(app);
  std::vector<std::string> urls;
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    urls.push_back(uri ? uri : "");
    g_free(uri);
  }
  if (!readable_deep_links(urls)) return;
  focus_main(app);
  // The links themselves are not read: they only wake the interface.
  (void)app->shell->emit("pair-deep-link", json::Value());
}

}  // namespace

int run_application(int argc, char** argv) {
  // Passed on ignored, SIGCHLD would have the system reap every game
  // unasked, and no watcher could wait for one.
  restore_child_signal();
  Deployment deployment = Deployment::from_environment();
  http::set_service_origin(deployment.service_origin);
  Result<BuiltInConfig> config = produce_on_thread(
      [&deployment] { return make_built_in_config(deployment); }, kConfigStackBytes);
  if (!config.ok()) {
    std::fprintf(stderr, "the built-in application context failed while it was being created: %s\n",
                 config.error().c_str());
    return 101;
  }
  if (!g_application_id_is_valid(config->identifier.c_str())) {
    std::fprintf(stderr, "running the application failed: invalid application identifier %s\n",
                 config->identifier.c_str());
    return 1;
  }

  auto* app = new App;  // never freed: commands and threads may use it to the end
  app->config = std::move(*config);
  app->gtk = gtk_application_new(app->config.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  app->shell = std::make_unique<GtkShell>(app->config.identifier, G_APPLICATION(app->gtk));
  app->dispatcher =
      std::make_unique<Dispatcher>(CommandContext{app->state, *app->shell, app->config.deployment});
  g_signal_connect(app->gtk, "startup", G_CALLBACK(on_startup), app);
  g_signal_connect(app->gtk, "activate", G_CALLBACK(on_activate), app);
  g_signal_connect(app->gtk, "open", G_CALLBACK(on_open), app);

  std::vector<std::string> args = deep_link_arguments(std::vector<std::string>(argv, argv + argc),
                                                      app->config.deep_link_schemes);
  std::vector<char*> c_args;
  for (std::string& a : args) c_args.push_back(a.data());
  c_args.push_back(nullptr);
  int status =
      g_application_run(G_APPLICATION(app->gtk), static_cast<int>(args.size()), c_args.data());
  // Detached command threads may still hold the state: leave without running
  // destructors under them.
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace bm
