// The program's window as the X server knows it, and xdotool acting on it:
// input that reaches the window as a desktop's would, not through the driver.
#pragma once

#include <string>

#include "launcher_fixture.h"

namespace bm::e2e {

// The program's own visible window (its identifier is in its environment), as
// xdotool names it; empty when none was found.
std::string window_of(Launcher& app);

// Runs xdotool with `args`; whether it succeeded.
bool xdotool(const std::string& args);

}  // namespace bm::e2e
