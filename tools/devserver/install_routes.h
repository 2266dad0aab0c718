// Install endpoints of the local publisher service: the release manifest, the
// signing of download addresses and the signed downloads themselves (with
// Range support and per-test knobs, see releases.h).
#pragma once

#include <string>

#include "dev_server.h"
#include "releases.h"

namespace devserver {

// Path prefix of the signed download addresses.
inline constexpr char kFilesPrefix[] = "/files/";

// GET {api}/manifest?game&platform, POST {api}/sign, GET /files/<slug>/<platform>/<path>.
// Starts the server's release store afresh with the demo "file" releases, and
// signs addresses on $DEVSERVER_FILES_ORIGIN when that is set (a plain file
// host serving <root>/files/...). Call it before groups that put releases.
void add_install_routes(DevServer& server);

// The signed address of `item` of a release, on `origin`.
std::string signed_address(const std::string& origin, const std::string& slug,
                           const std::string& platform, const std::string& item);

}  // namespace devserver
