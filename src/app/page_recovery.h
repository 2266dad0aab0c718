// What the window does when the web process drawing its page ends: the first
// end reloads the page; another end within a minute of a reload shows a message
// instead, so that a page that cannot stay up is not restarted over and over.
#pragma once

#include <chrono>
#include <optional>

namespace bm {

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kCalmAfterReload{60};

  enum class Step { kReload, kShowMessage };

  // The web process ended at `now`: what to do. A reload it answers counts as done.
  Step ended(Clock::time_point now);
  // The member asked for the page again (the message's button) at `now`.
  void reloaded(Clock::time_point now) { last_reload_ = now; }

 private:
  std::optional<Clock::time_point> last_reload_;
};

}  // namespace bm
