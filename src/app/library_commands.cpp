#include "app/commands.h"

namespace bm::commands {

Answer uninstall_game(CommandContext&, const Args&) { return not_built(); }

Answer installed_records(CommandContext&, const Args&) { return not_built(); }

Answer verify_game(CommandContext&, const Args&) { return not_built(); }

Answer launch_targets(CommandContext&, const Args&) { return not_built(); }

Answer set_launch_exe(CommandContext&, const Args&) { return not_built(); }

Answer retag_version(CommandContext&, const Args&) { return not_built(); }

Answer sprite_root_get(CommandContext&, const Args&) { return not_built(); }

Answer sprite_root_set(CommandContext&, const Args&) { return not_built(); }

Answer sprite_files(CommandContext&, const Args&) { return not_built(); }

Answer sprite_rpy_sources(CommandContext&, const Args&) { return not_built(); }

Answer sprite_manifest_set(CommandContext&, const Args&) { return not_built(); }

Answer install_apk(CommandContext&, const Args&) { return not_built(); }

Answer installed_apks(CommandContext&, const Args&) { return not_built(); }

Answer launch_apk(CommandContext&, const Args&) { return not_built(); }

}  // namespace bm::commands
