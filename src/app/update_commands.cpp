#include "app/commands.h"

namespace bm::commands {

Answer perform_apk_self_update(CommandContext&, const Args&) { return not_built(); }

Answer perform_update(CommandContext&, const Args&) { return not_built(); }

Answer check_update(CommandContext&, const Args&) { return not_built(); }

}  // namespace bm::commands
