/*
 * Answers the page's commands for finding, starting, stopping and listing games, passing the work
 * to the library and reporting progress and endings as shell events. A launch or a resume gives
 * the library a set of hooks, through which a game's stop flag enters and leaves the shared
 * registry in AppState. Stop and the list of running games work on that registry alone, under the
 * same slug and platform key.
 */
#include <cstdio>

#include "app/commands.h"
#include "app/install_ended.h"
#include "content/renpy_version.h"
#include "engine/install_driver.h"
#include "library/adoption.h"
#include "library/game_runner.h"
#include "library/install_index.h"
#include "library/running_record.h"
#include "platform/app_data_dir.h"

namespace bm::commands {

namespace sfs = std::filesystem;

namespace {

// Without a data folder there is no index path, and the commands using this end with that error.
Result<sfs::path> index_in(Shell& shell) {
  BM_ASSIGN_OR_RETURN(std::string dir, shell.data_dir());
  return library::index_path(dir);
}

// Built without a record, so its keys stand in alphabetical order.
json::Value game_exited(const std::string& slug, const std::string& platform) {
  json::Value payload = json::Value::object();
  payload.add("platform", platform);
  payload.add("slug", slug);
  return payload;
}

}  // namespace

Answer locate_existing(CommandContext& ctx, const Args& args) {
  const std::string& slug = args.text("slug");
  const std::string& platform = args.text("platform");
  Shell& shell = ctx.shell;
  library::LocateHooks hooks{
      .version_of = [](const sfs::path& folder) -> std::optional<std::string> {
        Result<std::string> version = content::config_version(folder);
        // An unreadable version is not an error here: the library is told there is none.
        if (!version.ok()) return std::nullopt;
        return std::move(version).value();
      },
      .progress =
          [&](size_t done, size_t total) {
            // The same event as an install's progress, so the page needs one handler for both.
            engine::ProgressEvent event{slug, platform, done, total, "Hashing"};
            (void)shell.emit(engine::kInstallProgressEvent, engine::progress_event_to_json(event));
          },
      .index_path = [&] { return index_in(shell); },
  };
  Result<library::LocateResult> result =
      library::locate_existing(slug, platform, args.text("folder"), hooks);
  // Sent before the early return below, so that a failure is announced as well as a success.
  emit_install_ended(shell, slug, platform, std::nullopt,
                     result.ok() ? Ok() : Status(Error{result.error()}));
  BM_ASSIGN_OR_RETURN(library::LocateResult located, std::move(result));
  return library::locate_result_to_json(located);
}

Answer scan_installs(CommandContext& ctx, const Args& args) {
  BM_ASSIGN_OR_RETURN(sfs::path index, index_in(ctx.shell));
  BM_ASSIGN_OR_RETURN(std::vector<library::InstallRecord> records,
                      library::scan_installs(index, args.text("root")));
  return library::install_records_to_json(records);
}

namespace {

// The watcher outlives the call that starts it: it holds the application-long
// state and shell, and copies of the texts.
library::GameHooks game_hooks(CommandContext& ctx, const std::string& slug,
                              const std::string& platform) {
  // Captured by value in the hooks, since slug and platform may be gone when the game ends.
  const std::string key = registry_key(slug, platform);
  // Bound to the objects themselves: ctx is often a local of the caller, so a hook capturing it
  // would dangle once the command returned.
  AppState& state = ctx.state;
  Shell& shell = ctx.shell;
  return {
      .register_stop = [&state, key] { return state.stop_flags.register_new(key); },
      .unregister =
          [&state, key](const library::StopFlag& flag) {
            // The flag goes along with the key so that only this watcher's own entry is removed,
            // not one a later start has put under the same key.
            state.stop_flags.remove_if_same(key, flag);
          },
      .exited =
          [&state, &shell, key, slug, platform](const library::StopFlag& flag) {
            // The entry goes before the event, so a page that asks for the running games on
            // hearing it no longer finds this one.
            state.stop_flags.remove_if_same(key, flag);
            (void)shell.emit("game-exited", game_exited(slug, platform));
          },
      .unrecorded =
          [&shell, slug, platform](const std::string& message) {
            std::fprintf(stderr, "%s (%s): %s\n", slug.c_str(), platform.c_str(), message.c_str());
            // The message is added last, after platform and slug; the payload is otherwise that of
            // an exit.
            json::Value payload = game_exited(slug, platform);
            payload.add("message", message);
            (void)shell.emit("game-unrecorded", payload);
          },
  };
}

// Records of running games live in the runtime folder, under the data
// folder's own name; without either, a game is still started and watched,
// and only a launcher started again misses it.
library::RunnerOptions runner_options(CommandContext& ctx) {
  library::RunnerOptions options;
  Result<std::string> runtime = app_runtime_dir(ctx.deployment.app_id);
  Result<std::string> data = ctx.shell.data_dir();
  // With either folder lacking, records stays at its default and no error is returned.
  if (runtime.ok() && data.ok()) options.records = library::running_records_folder(*runtime, *data);
  return options;
}

}  // namespace

Answer launch_game(CommandContext& ctx, const Args& args) {
  BM_ASSIGN_OR_RETURN(sfs::path index, index_in(ctx.shell));
  const std::string& slug = args.text("slug");
  const std::string& platform = args.text("platform");
  // Returns once the library has started the game or failed to; its end arrives later as an event.
  BM_TRY(library::launch_game(index, slug, platform, game_hooks(ctx, slug, platform),
                              runner_options(ctx)));
  return json::Value();
}

void resume_running_games(CommandContext& ctx) {
  // The lambda borrows ctx and is only for use during this call; the hooks it returns hold the
  // longer-lived state and shell instead.
  library::resume_games(
      [&ctx](const std::string& slug, const std::string& platform) {
        return game_hooks(ctx, slug, platform);
      },
      runner_options(ctx));
}

Answer stop_game(CommandContext& ctx, const Args& args) {
  // Only raises the flag. The answer does not mean that the game has ended: "game-exited" tells
  // that.
  ctx.state.stop_flags.set(registry_key(args.text("slug"), args.text("platform")));
  return json::Value();
}

Answer running_games(CommandContext& ctx, const Args&) {
  json::Value keys = json::Value::array();
  // Each key has the form "g|pc", slug first.
  for (std::string& key : ctx.state.stop_flags.keys()) keys.push_back(std::move(key));
  return keys;
}

}  // namespace bm::commands
