// The launcher's update document and its builds.
//
// A release is published by files in <data>/launcher/: "version" (text),
// optionally "notes", the build "<target>" and its minisign signature
// "<target>.minisig" (the name the minisign tool gives it). Without a
// "version" file nothing is published and the document answers 204.
#pragma once

#include "dev_server.h"

namespace devserver {

inline constexpr char kLauncherTarget[] = "linux-x86_64";

// GET {api}/launcher/latest and GET /downloads/launcher/<target>.
void add_update_routes(DevServer& server);

}  // namespace devserver
