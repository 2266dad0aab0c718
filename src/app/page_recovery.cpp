/*
 * Weighs each end against the last reload: 59 s later shows the message, 60 s reloads. Showing the
 * message leaves the stored time alone.
 */
#include "app/page_recovery.h"

namespace bm {

PageRecovery::Step PageRecovery::ended(Clock::time_point now) {
  if (last_reload_ && now - *last_reload_ < kCalmAfterReload) return Step::kShowMessage;
  last_reload_ = now;
  return Step::kReload;
}

}  // namespace bm
