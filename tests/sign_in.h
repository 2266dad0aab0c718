// Pairs a running launcher with the devserver's demo account, as a member
// approving the code on the pairing page would.
#pragma once

#include <string>

#include "launcher_fixture.h"

namespace bm::e2e {

// Makes a script that appends each address it is given to `log` (and then runs
// `then`) the default handler of http and https for programs started with the
// launcher's folders: the member's browser, as far as the launcher can tell.
void register_stand_in_browser(const Launcher& app, const std::string& log,
                               const std::string& then = "");

// Fails the current test (gtest assertions) when any step fails.
void sign_in(Launcher& app, const std::string& service_origin);

// Signs in, then starts the page again as the member: it booted signed out.
void sign_in_and_reload(Launcher& app, const std::string& service_origin);

}  // namespace bm::e2e
