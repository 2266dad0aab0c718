/*
 * Holds the list of commands the page can call by name, and looks them up in it. A row joins the
 * name to its kind, the arguments it declares and the function that carries it out, so a new
 * command needs its row here as well as its function. The three small commands at the top need
 * neither state nor shell.
 */
#include "app/command_table.h"

namespace bm {
namespace commands {

// An error rather than an empty success, so the page's promise rejects with this text.
Answer not_built() { return Err("not available in this build yet"); }

// The same answer on every call, whatever the context holds.
Answer os_platform(CommandContext&, const Args&) { return json::Value("pc"); }

// Does nothing and still counts as a success, so a page that calls it needs no special case.
Answer clear_apk_cache(CommandContext&, const Args&) { return json::Value(); }

}  // namespace commands

namespace {

using K = CommandKind;
// Shortens the rows below, where text is by far the most frequent argument type.
constexpr ArgType T = ArgType::kText;

// Built on the first call, which C++ makes safe when several threads arrive together, and constant
// from then on. Pointers and spans into it therefore stay valid while the program runs normally.
const std::vector<CommandSpec>& table() {
  namespace c = commands;
  // The argument names and types are a contract with the functions: one that reads "exe" with
  // optional_text needs it declared as kOptionalText here, since the getters throw on a missing
  // key or another type. Names must be unique, because a lookup stops at the first match.
  static const std::vector<CommandSpec> entries = {
      {"restore_session", K::kAsync, {}, c::restore_session},
      {"pair_begin", K::kAsync, {}, c::pair_begin},
      {"pair_check", K::kAsync, {{"code", T}}, c::pair_check},
      {"get_me", K::kAsync, {}, c::get_me},
      {"get_library", K::kAsync, {{"platform", T}}, c::get_library},
      {"get_calendar", K::kAsync, {}, c::get_calendar},
      {"get_reviews", K::kAsync, {{"slug", T}}, c::get_reviews},
      {"submit_review",
       K::kAsync,
       {{"slug", T}, {"version", T}, {"rating", ArgType::kNumber}, {"text", T}, {"perspective", T}},
       c::submit_review},
      {"service_clock", K::kSync, {}, c::service_clock},
      {"install_game",
       K::kAsync,
       {{"slug", T}, {"platform", T}, {"installDir", T}},
       c::install_game},
      {"locate_existing",
       K::kAsync,
       {{"slug", T}, {"platform", T}, {"folder", T}},
       c::locate_existing},
      {"cancel_install", K::kSync, {{"slug", T}, {"platform", T}}, c::cancel_install},
      {"discard_partial", K::kAsync, {{"installDir", T}}, c::discard_partial},
      {"uninstall_game", K::kAsync, {{"slug", T}, {"platform", T}}, c::uninstall_game},
      {"installed_records", K::kAsync, {}, c::installed_records},
      {"scan_installs", K::kAsync, {{"root", T}}, c::scan_installs},
      {"verify_game", K::kAsync, {{"slug", T}, {"platform", T}}, c::verify_game},
      {"pending_repairs", K::kAsync, {}, c::pending_repairs},
      {"sprite_root_get", K::kAsync, {{"slug", T}}, c::sprite_root_get},
      {"sprite_root_set", K::kAsync, {{"slug", T}, {"path", T}}, c::sprite_root_set},
      {"sprite_files", K::kAsync, {{"slug", T}}, c::sprite_files},
      {"sprite_rpy_sources", K::kAsync, {{"slug", T}}, c::sprite_rpy_sources},
      {"sprite_manifest_get", K::kAsync, {{"slug", T}}, c::sprite_manifest_get},
      {"sprite_manifest_set", K::kAsync, {{"slug", T}, {"json", T}}, c::sprite_manifest_set},
      {"sprite_published_get", K::kAsync, {{"slug", T}, {"platform", T}}, c::sprite_published_get},
      {"launch_game", K::kAsync, {{"slug", T}, {"platform", T}}, c::launch_game},
      {"launch_targets", K::kAsync, {{"slug", T}, {"platform", T}}, c::launch_targets},
      {"set_launch_exe",
       K::kAsync,
       {{"slug", T}, {"platform", T}, {"exe", ArgType::kOptionalText}},
       c::set_launch_exe},
      {"retag_version",
       K::kAsync,
       {{"slug", T}, {"platform", T}, {"version", T}},
       c::retag_version},
      {"stop_game", K::kSync, {{"slug", T}, {"platform", T}}, c::stop_game},
      {"running_games", K::kSync, {}, c::running_games},
      {"logout", K::kAsync, {}, c::logout},
      {"os_platform", K::kSync, {}, c::os_platform},
      {"install_apk", K::kAsync, {{"slug", T}}, c::install_apk},
      {"installed_apks", K::kSync, {{"items", ArgType::kApkItems}}, c::installed_apks},
      {"launch_apk", K::kSync, {{"package", T}}, c::launch_apk},
      {"clear_apk_cache", K::kSync, {}, c::clear_apk_cache},
      {"perform_apk_self_update", K::kAsync, {{"url", T}}, c::perform_apk_self_update},
      {"perform_update", K::kAsync, {}, c::perform_update},
      {"check_update", K::kAsync, {}, c::check_update},
  };
  return entries;
}

}  // namespace

// A view of the static list, not a copy; the caller has nothing to free.
std::span<const CommandSpec> command_table() { return table(); }

// Compares the whole name, case included: "get_me" finds its row, "Get_Me" and "get_me2" give
// null. Callers must test for null before using the row, as the name may come from the page. The
// scan is linear, over a few dozen rows.
const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& entry : table())
    if (name == entry.name) return &entry;
  return nullptr;
}

}  // namespace bm
