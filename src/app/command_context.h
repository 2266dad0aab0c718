#pragma once

#include "app/app_state.h"
#include "app/deployment.h"
#include "app/shell.h"

namespace bm {

// What the dispatcher hands every command besides its decoded arguments.
struct CommandContext {
  AppState& state;
  Shell& shell;
  const Deployment& deployment;
};

}  // namespace bm
