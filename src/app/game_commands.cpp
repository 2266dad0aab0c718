#include "app/commands.h"

namespace bm::commands {

Answer locate_existing(CommandContext&, const Args&) { return not_built(); }

Answer scan_installs(CommandContext&, const Args&) { return not_built(); }

Answer launch_game(CommandContext&, const Args&) { return not_built(); }

Answer stop_game(CommandContext&, const Args&) { return not_built(); }

Answer running_games(CommandContext&, const Args&) { return not_built(); }

}  // namespace bm::commands
