// The implementations behind the command table, one function per command.
// Each file *_commands.cpp wires one subsystem's commands.
#pragma once

#include "app/command_args.h"
#include "app/command_context.h"
#include "platform/json.h"
#include "platform/result.h"

namespace bm::commands {

using Answer = Result<json::Value>;

// The answer of a command whose feature has not been built yet.
Answer not_built();

// service_commands.cpp
Answer restore_session(CommandContext&, const Args&);
Answer pair_begin(CommandContext&, const Args&);
Answer pair_check(CommandContext&, const Args&);
Answer get_me(CommandContext&, const Args&);
Answer get_library(CommandContext&, const Args&);
Answer get_calendar(CommandContext&, const Args&);
Answer get_reviews(CommandContext&, const Args&);
Answer submit_review(CommandContext&, const Args&);
// The service's clock minus this machine's in milliseconds, or null before
// any answer told it.
Answer service_clock(CommandContext&, const Args&);
Answer logout(CommandContext&, const Args&);

// install_commands.cpp
Answer install_game(CommandContext&, const Args&);
Answer cancel_install(CommandContext&, const Args&);
Answer discard_partial(CommandContext&, const Args&);

// library_commands.cpp
Answer uninstall_game(CommandContext&, const Args&);
Answer installed_records(CommandContext&, const Args&);
Answer verify_game(CommandContext&, const Args&);
Answer pending_repairs(CommandContext&, const Args&);
Answer launch_targets(CommandContext&, const Args&);
Answer set_launch_exe(CommandContext&, const Args&);
Answer retag_version(CommandContext&, const Args&);
Answer sprite_root_get(CommandContext&, const Args&);
Answer sprite_root_set(CommandContext&, const Args&);
Answer sprite_files(CommandContext&, const Args&);
Answer sprite_rpy_sources(CommandContext&, const Args&);
Answer sprite_manifest_set(CommandContext&, const Args&);
Answer install_apk(CommandContext&, const Args&);
Answer installed_apks(CommandContext&, const Args&);
Answer launch_apk(CommandContext&, const Args&);

// game_commands.cpp
Answer locate_existing(CommandContext&, const Args&);
Answer scan_installs(CommandContext&, const Args&);
Answer launch_game(CommandContext&, const Args&);
Answer stop_game(CommandContext&, const Args&);
Answer running_games(CommandContext&, const Args&);
// At start-up: registers and watches again the games a former run started
// that still run.
void resume_running_games(CommandContext&);

// sprite_commands.cpp
Answer sprite_manifest_get(CommandContext&, const Args&);
Answer sprite_published_get(CommandContext&, const Args&);

// update_commands.cpp
Answer perform_apk_self_update(CommandContext&, const Args&);
Answer perform_update(CommandContext&, const Args&);
Answer check_update(CommandContext&, const Args&);

// command_table.cpp (answers that need no subsystem)
Answer os_platform(CommandContext&, const Args&);
Answer clear_apk_cache(CommandContext&, const Args&);

}  // namespace bm::commands
