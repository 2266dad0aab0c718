// A member's click in the window: the driver finds the element and clicks it
// with the pointer, as a member would.
#pragma once

#include <string>

#include "launcher_fixture.h"

namespace bm::e2e {

// Fails the current test (gtest assertions) when the element is missing or
// the click does not land on it.
void press(Launcher& app, const std::string& selector);

}  // namespace bm::e2e
