#include <sys/stat.h>

#include "app/commands.h"
#include "app/emptied_game_folder.h"
#include "library/file_entry.h"
#include "library/folder_files.h"
#include "library/hashing.h"
#include "library/install_index.h"
#include "library/launch_targets.h"
#include "platform/fs.h"

namespace bm::commands {

namespace sfs = std::filesystem;

namespace {

Result<sfs::path> index_of(CommandContext& ctx) {
  BM_ASSIGN_OR_RETURN(std::string dir, ctx.shell.data_dir());
  return library::index_path(dir);
}

std::vector<library::LaunchTarget> targets_of(const library::InstallRecord& record) {
  return library::list_launch_targets(library::paths_of(library::read_state(record.install_path)));
}

Answer not_available() { return Err("Not available."); }

}  // namespace

Answer installed_records(CommandContext& ctx, const Args&) {
  BM_ASSIGN_OR_RETURN(sfs::path index, index_of(ctx));
  return library::install_records_to_json(library::read_index(index));
}

Answer retag_version(CommandContext& ctx, const Args& args) {
  BM_ASSIGN_OR_RETURN(sfs::path index, index_of(ctx));
  BM_TRY(library::retag_version_p(index, args.text("slug"), args.text("platform"),
                                  args.text("version")));
  return json::Value();
}

Answer uninstall_game(CommandContext& ctx, const Args& args) {
  const std::string& slug = args.text("slug");
  const std::string& platform = args.text("platform");
  // Waits for a running install or verification of the game, then is held for
  // the whole uninstall, so that no install starts meanwhile.
  RunningInstalls::Claim running = ctx.state.installs.claim_when_free(registry_key(slug, platform));
  BM_ASSIGN_OR_RETURN(std::string data_dir, ctx.shell.data_dir());
  sfs::path index = library::index_path(data_dir);
  // The index lock is not held while the folder goes: only the two index steps take it.
  if (std::optional<library::InstallRecord> record = library::find_record(index, slug, platform)) {
    struct stat st {};
    if (::stat(record->install_path.c_str(), &st) == 0) {
      BM_TRY(delete_folder_tree(record->install_path, {sfs::path(data_dir)}));
      remove_emptied_game_folder(record->install_path, slug, platform, data_dir);
    }
  }
  BM_ASSIGN_OR_RETURN(index, index_of(ctx));
  BM_TRY(library::remove_index_p(index, slug, platform));
  return json::Value();
}

Answer verify_game(CommandContext& ctx, const Args& args) {
  BM_ASSIGN_OR_RETURN(sfs::path index, index_of(ctx));
  const std::string& slug = args.text("slug");
  const std::string& platform = args.text("platform");
  // Held for the whole run: no install writes the files meanwhile, and the repair
  // the interface queues reads the state file this one rewrites.
  RunningInstalls::Claim running = ctx.state.installs.claim_when_free(registry_key(slug, platform));
  std::optional<library::InstallRecord> record = library::find_record(index, slug, platform);
  if (!record) return Err("game is not installed");
  std::optional<library::GameMarker> marker = library::read_marker(record->install_path);
  if (!marker) return Err("no install marker found");
  library::Verification found = library::check_files(record->install_path, marker->files);
  // The repair reads the state file to learn what to fetch. A write that fails here fails
  // the repair's own writes too, so it ends with the error rather than with nothing fetched.
  if (!found.damaged.empty()) (void)library::forget_digests(record->install_path, found.damaged);
  return library::verify_result_to_json(found.counts);
}

// The games whose repair a reload or a restart cut off, as registry keys. One
// whose install runs is left out: the page learns of it from its progress.
// Off the GTK thread: it reads every game's marker and state file.
Answer pending_repairs(CommandContext& ctx, const Args&) {
  BM_ASSIGN_OR_RETURN(sfs::path index, index_of(ctx));
  json::Value out = json::Value::array();
  for (const library::InstallRecord& r : library::read_index(index)) {
    const std::string key = registry_key(r.slug, r.platform);
    if (!ctx.state.installs.running(key) && library::repair_pending(r.install_path))
      out.push_back(key);
  }
  return out;
}

Answer launch_targets(CommandContext& ctx, const Args& args) {
  BM_ASSIGN_OR_RETURN(sfs::path index, index_of(ctx));
  std::optional<library::InstallRecord> record =
      library::find_record(index, args.text("slug"), args.text("platform"));
  if (!record) return json::Value::array();
  return library::launch_targets_to_json(targets_of(*record));
}

Answer set_launch_exe(CommandContext& ctx, const Args& args) {
  const std::string& slug = args.text("slug");
  const std::string& platform = args.text("platform");
  const std::optional<std::string>& exe = args.optional_text("exe");
  BM_ASSIGN_OR_RETURN(sfs::path index, index_of(ctx));
  if (exe) {
    std::optional<library::InstallRecord> record = library::find_record(index, slug, platform);
    if (!record) return Err("game is not installed");
    bool valid = false;
    for (const library::LaunchTarget& t : targets_of(*record)) valid = valid || t.exe == *exe;
    if (!valid) return Err("not a valid launcher exe for this game");
    BM_ASSIGN_OR_RETURN(index, index_of(ctx));
  }
  BM_TRY(library::set_launch_exe_p(index, slug, platform, exe));
  return json::Value();
}

// Developer sprite commands: no such feature on this platform.
Answer sprite_root_get(CommandContext&, const Args&) { return not_available(); }
Answer sprite_files(CommandContext&, const Args&) { return not_available(); }
Answer sprite_rpy_sources(CommandContext&, const Args&) { return not_available(); }
Answer sprite_root_set(CommandContext&, const Args&) { return not_available(); }
Answer sprite_manifest_set(CommandContext&, const Args&) { return not_available(); }

// Android package commands.
Answer install_apk(CommandContext&, const Args&) { return Err("install_apk is Android-only"); }
Answer installed_apks(CommandContext&, const Args&) { return json::Value::array(); }
Answer launch_apk(CommandContext&, const Args&) { return Err("launch_apk is Android-only"); }

}  // namespace bm::commands
