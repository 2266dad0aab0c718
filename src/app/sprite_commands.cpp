#include "app/commands.h"

namespace bm::commands {

Answer sprite_manifest_get(CommandContext&, const Args&) { return not_built(); }

Answer sprite_published_get(CommandContext&, const Args&) { return not_built(); }

}  // namespace bm::commands
