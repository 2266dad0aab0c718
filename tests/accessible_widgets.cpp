/*
 * Reads another process's widgets by walking its accessibility tree over D-Bus. start() launches a
 * registry on the test's bus and then connects to that bus; the program under test registers there
 * when run with program_env(). shown_widgets() lists the registry's applications, keeps those
 * owned by the wanted process and walks their windows. Each property is a separate blocking call,
 * so a listing is not a snapshot: a widget that vanishes midway yields empty text or zero sizes
 * instead of an error.
 */
#include "accessible_widgets.h"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

extern char** environ;

namespace bm::e2e {
namespace {

constexpr char kRegistry[] = "/usr/libexec/at-spi2-registryd";
constexpr char kRegistryName[] = "org.a11y.atspi.Registry";
constexpr char kRoot[] = "/org/a11y/atspi/accessible/root";
constexpr char kAccessible[] = "org.a11y.atspi.Accessible";
constexpr int kCallMs = 5000;
// A bit index, not a mask; being below 32, it lies in the first word of the set.
constexpr guint32 kStateShowing = 25;  // in AT-SPI's state bit set

// One call, answered or null; the caller frees the answer.
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
               const char* method, GVariant* args, const char* reply) {
  // With no place given for an error, a timeout, a vanished peer and a reply of another type all
  // come back as null. The call takes over a freshly made args, so callers do not free it.
  return g_dbus_connection_call_sync(bus, name, path, interface, method, args,
                                     G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, kCallMs,
                                     nullptr, nullptr);
}

std::string text_reply(GDBusConnection* bus, const std::string& name, const std::string& path,
                       const char* method) {
  GVariant* r = call(bus, name.c_str(), path.c_str(), kAccessible, method, nullptr, "(s)");
  if (!r) return "";
  const gchar* text = nullptr;
  g_variant_get(r, "(&s)", &text);
  // "&s" lends a pointer into the reply, so the text is copied before the reply is released.
  std::string out = text;
  g_variant_unref(r);
  return out;
}

std::string accessible_name(GDBusConnection* bus, const std::string& name,
                            const std::string& path) {
  GVariant* r = call(bus, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", kAccessible, "Name"), "(v)");
  if (!r) return "";
  GVariant* value = nullptr;
  // "v" unpacks the boxed value with a reference of its own, hence the two releases below.
  g_variant_get(r, "(v)", &value);
  std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                        ? g_variant_get_string(value, nullptr)
                        : "";
  g_variant_unref(value);
  g_variant_unref(r);
  return out;
}

bool showing(GDBusConnection* bus, const std::string& name, const std::string& path) {
  GVariant* r = call(bus, name.c_str(), path.c_str(), kAccessible, "GetState", nullptr, "(au)");
  if (!r) return false;
  GVariantIter* words = nullptr;
  g_variant_get(r, "(au)", &words);
  guint32 word = 0, first = 0;
  // The loop reads to the end but keeps the first word. An empty set leaves it 0, which counts as
  // not showing.
  for (int i = 0; g_variant_iter_next(words, "u", &word); ++i)
    if (i == 0) first = word;
  g_variant_iter_free(words);
  g_variant_unref(r);
  return first & (1u << kStateShowing);
}

void place(GDBusConnection* bus, const std::string& name, const std::string& path, Widget& w) {
  GVariant* r = call(bus, name.c_str(), path.c_str(), "org.a11y.atspi.Component", "GetExtents",
                     g_variant_new("(u)", 0u /* screen */), "((iiii))");
  // Without an answer the widget keeps its zero position and size.
  if (!r) return;
  g_variant_get(r, "((iiii))", &w.x, &w.y, &w.width, &w.height);
  g_variant_unref(r);
}

using Ref = std::pair<std::string, std::string>;  // bus name, object path

std::vector<Ref> children(GDBusConnection* bus, const std::string& name, const std::string& path) {
  std::vector<Ref> out;
  GVariant* r =
      call(bus, name.c_str(), path.c_str(), kAccessible, "GetChildren", nullptr, "(a(so))");
  if (!r) return out;
  GVariantIter* list = nullptr;
  g_variant_get(r, "(a(so))", &list);
  const gchar* child_name = nullptr;
  const gchar* child_path = nullptr;
  // The borrowed strings belong to the reply, so they are copied into the list before it is
  // released.
  while (g_variant_iter_next(list, "(&s&o)", &child_name, &child_path))
    out.emplace_back(child_name, child_path);
  g_variant_iter_free(list);
  g_variant_unref(r);
  return out;
}

void collect(GDBusConnection* bus, const Ref& node, int depth, std::vector<Widget>& out) {
  // A node that is not showing hides its whole subtree, even children that claim to show. The
  // depth limit ends the walk if the tree loops back on itself; windows start at 0.
  if (depth > 40 || !showing(bus, node.first, node.second)) return;
  Widget w{text_reply(bus, node.first, node.second, "GetRoleName"),
           accessible_name(bus, node.first, node.second)};
  place(bus, node.first, node.second, w);
  // The parent is stored before its children are visited, which gives the depth-first order.
  out.push_back(std::move(w));
  for (const Ref& child : children(bus, node.first, node.second))
    collect(bus, child, depth + 1, out);
}

pid_t owner_pid(GDBusConnection* bus, const std::string& name) {
  GVariant* r = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)");
  // -1 matches no real process, so an application that quit in the meantime is passed over.
  if (!r) return -1;
  guint32 pid = 0;
  g_variant_get(r, "(u)", &pid);
  g_variant_unref(r);
  return static_cast<pid_t>(pid);
}

}  // namespace

AccessibleWidgets::~AccessibleWidgets() {
  if (bus_connection_) g_object_unref(bus_connection_);
  // The guard matters: kill with -1, the value before start(), would signal every process it may
  // reach. Waiting afterwards reaps the child, so no zombie stays behind.
  if (registry_ > 0) {
    kill(registry_, SIGTERM);
    waitpid(registry_, nullptr, 0);
  }
}

Status AccessibleWidgets::start() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("AT_SPI_BUS_ADDRESS=" + bus_);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_);
  std::vector<char*> envp;
  // The pointers refer into env's strings, so env must be complete before this loop; a later
  // push_back could move them.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(kRegistry), nullptr};
  int rc = posix_spawn(&registry_, kRegistry, nullptr, nullptr, argv, envp.data());
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return Err(std::string("cannot start ") + kRegistry + ": " + std::strerror(rc));
  GError* error = nullptr;
  // The message-bus flag makes the connection introduce itself to the bus, which must happen
  // before it can call others. If connecting fails, the registry keeps running until the
  // destructor stops it.
  bus_connection_ = g_dbus_connection_new_for_address_sync(
      bus_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus_connection_) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return Err("cannot reach the accessibility bus: " + message);
  }
  return Ok();
}

std::vector<std::pair<std::string, std::string>> AccessibleWidgets::program_env() const {
  return {{"AT_SPI_BUS_ADDRESS", bus_}, {"NO_AT_BRIDGE", "0"}};
}

std::vector<Widget> AccessibleWidgets::shown_widgets(pid_t pid) {
  std::vector<Widget> out;
  // Before a successful start() the list is empty, the same answer as for a program with no
  // windows.
  if (!bus_connection_) return out;
  for (const Ref& app : children(bus_connection_, kRegistryName, kRoot)) {
    if (owner_pid(bus_connection_, app.first) != pid) continue;
    // The application node itself is left out; the walk begins at its windows.
    for (const Ref& window : children(bus_connection_, app.first, app.second))
      collect(bus_connection_, window, 0, out);
  }
  return out;
}

}  // namespace bm::e2e
