// Start-up: the single-instance guard, deep links, the configuration, the
// window and the event loop.
#pragma once

namespace bm {

// Runs the application until its window closes; answers the exit status.
int run_application(int argc, char** argv);

}  // namespace bm
