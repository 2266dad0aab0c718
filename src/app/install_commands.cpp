#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "app/commands.h"
#include "app/emptied_game_folder.h"
#include "app/install_ended.h"
#include "engine/install_driver.h"
#include "library/folder_files.h"
#include "library/install_index.h"
#include "platform/fs.h"
#include "service/session.h"

namespace bm::commands {

namespace sfs = std::filesystem;

namespace {

// True when an install record names `dir`, as text or as the same folder.
bool recorded(const sfs::path& index, const std::string& dir) {
  for (const library::InstallRecord& r : library::read_index(index)) {
    if (r.install_path == dir) return true;
    std::error_code ec;
    if (sfs::equivalent(r.install_path, dir, ec)) return true;
  }
  return false;
}

// Installs `dir` and records it in the install index.
Status install_and_record(CommandContext& ctx, const std::string& slug, const std::string& platform,
                          const std::string& dir, std::string token, const Flag& flag) {
  Shell& shell = ctx.shell;
  engine::ProgressFn progress = [&](const engine::ProgressUpdate& u) {
    engine::ProgressEvent event{slug, platform, u.done, u.total, u.label};
    (void)shell.emit(engine::kInstallProgressEvent, engine::progress_event_to_json(event));
  };
  Result<std::string> version = engine::install_game(
      {ctx.deployment.service_base(), std::move(token), slug, platform, dir}, *flag, progress);
  ctx.state.cancel_flags.remove_if_same(registry_key(slug, platform), flag);
  if (!version.ok()) return std::move(version).take_error();

  BM_ASSIGN_OR_RETURN(std::string data_dir, ctx.shell.data_dir());
  return library::upsert_index_p(library::index_path(data_dir), slug, dir, *version, platform);
}

// The key of `dir` in AppState::folders.
std::string folder_name(const std::string& dir) { return sfs::path(dir).lexically_normal(); }

}  // namespace

Answer install_game(CommandContext& ctx, const Args& args) {
  const std::string& slug = args.text("slug");
  const std::string& platform = args.text("platform");
  const std::string& dir = args.text("installDir");
  BM_ASSIGN_OR_RETURN(std::string token, service::tok(ctx.state.token));

  const std::string key = registry_key(slug, platform);
  std::optional<RunningInstalls::Claim> running = ctx.state.installs.claim(key);
  if (!running) return Err(kInstallRunning);
  // A discard of this folder asked for before goes first.
  RunningInstalls::Claim folder = ctx.state.folders.claim_when_free(folder_name(dir));
  Flag flag = ctx.state.cancel_flags.register_flag(key);
  Status done = install_and_record(ctx, slug, platform, dir, std::move(token), flag);
  // Released first: a page told of the end may start the game's next install at once.
  running.reset();
  emit_install_ended(ctx.shell, slug, platform, dir, done);
  BM_TRY(done);
  return json::Value();
}

Answer cancel_install(CommandContext& ctx, const Args& args) {
  ctx.state.cancel_flags.set(registry_key(args.text("slug"), args.text("platform")));
  return json::Value();
}

Answer discard_partial(CommandContext& ctx, const Args& args) {
  const std::string& dir = args.text("installDir");
  // Waits for an install into the folder to end: it may still be writing there.
  RunningInstalls::Claim folder = ctx.state.folders.claim_when_free(folder_name(dir));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return json::Value();
  if (library::read_marker(dir)) return json::Value();
  BM_ASSIGN_OR_RETURN(std::string data_dir, ctx.shell.data_dir());
  if (recorded(library::index_path(data_dir), dir)) return json::Value();
  BM_TRY(delete_folder_tree(dir, {sfs::path(data_dir)}));
  remove_emptied_game_folder(dir, data_dir);
  return json::Value();
}

}  // namespace bm::commands
