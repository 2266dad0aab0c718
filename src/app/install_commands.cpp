#include "app/commands.h"

namespace bm::commands {

Answer install_game(CommandContext&, const Args&) { return not_built(); }

Answer cancel_install(CommandContext&, const Args&) { return not_built(); }

Answer discard_partial(CommandContext&, const Args&) { return not_built(); }

}  // namespace bm::commands
