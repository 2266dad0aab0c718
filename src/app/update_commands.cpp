/*
 * Checks for a newer launcher and installs it; both commands build their settings from the same
 * address, version and target.
 */
#include "app/commands.h"
#include "service/update/self_updater.h"
#include "service/update/update_check.h"

namespace bm::commands {

namespace update = service::update;

namespace {

std::string update_address(const Deployment& deployment) {
  return deployment.service_base() + "/launcher/latest";
}

}  // namespace

Answer perform_apk_self_update(CommandContext&, const Args&) {
  return Err("perform_apk_self_update is Android-only");
}

Answer perform_update(CommandContext& ctx, const Args&) {
  std::optional<std::filesystem::path> exe = update::running_executable();
  if (!exe) return Err("the running launcher's file cannot be found");
  // The restart callback holds `ctx` by reference, so it must run before this command returns.
  update::UpdaterSettings settings{update_address(ctx.deployment), ctx.deployment.update_pubkey,
                                   kVersion, kUpdateTarget, *exe};
  // The restart ends this process; it returns only when it failed.
  BM_TRY(update::perform_update(
      settings, [&ctx](const std::string& path) { return ctx.shell.restart(path); }));
  return json::Value();
}

Answer check_update(CommandContext& ctx, const Args&) {
  // An executable that cannot be found is passed on as an empty optional, where perform_update
  // stops with an error.
  update::CheckSettings settings{update_address(ctx.deployment), kVersion, kUpdateTarget,
                                 update::running_executable()};
  BM_ASSIGN_OR_RETURN(update::UpdateInfo info, update::check_update(settings));
  return update::update_info_to_json(info);
}

}  // namespace bm::commands
