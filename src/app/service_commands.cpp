#include "app/commands.h"

namespace bm::commands {

Answer restore_session(CommandContext&, const Args&) { return not_built(); }

Answer pair_begin(CommandContext&, const Args&) { return not_built(); }

Answer pair_check(CommandContext&, const Args&) { return not_built(); }

Answer get_me(CommandContext&, const Args&) { return not_built(); }

Answer get_library(CommandContext&, const Args&) { return not_built(); }

Answer get_calendar(CommandContext&, const Args&) { return not_built(); }

Answer get_reviews(CommandContext&, const Args&) { return not_built(); }

Answer submit_review(CommandContext&, const Args&) { return not_built(); }

Answer logout(CommandContext&, const Args&) { return not_built(); }

}  // namespace bm::commands
