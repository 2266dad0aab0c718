// The launcher's update document and its builds.
//
// A release is published by files in <data>/launcher/: "version" (text),
// optionally "notes", the build "<target>" and its minisign signature
// "<target>.minisig" (the name the minisign tool gives it). Without a
// "version" file nothing is published and the document answers 204.
//
// The launcher installs a build only when the signature's trusted comment
// names the offered version and its own target; sign_launcher_build makes
// such a signature.
#pragma once

#include <filesystem>
#include <string>

#include "dev_server.h"

namespace devserver {

inline constexpr char kLauncherTarget[] = "linux-x86_64";

// Signs `build` with the minisign tool and the secret key file `secret_key`
// (one made without a password), writing "<build>.minisig" with the trusted
// comment "version:<version> target:<target>". False when minisign fails.
bool sign_launcher_build(const std::filesystem::path& build,
                         const std::filesystem::path& secret_key, const std::string& version,
                         const std::string& target = kLauncherTarget);

// GET {api}/launcher/latest and GET /downloads/launcher/<target>.
void add_update_routes(DevServer& server);

}  // namespace devserver
