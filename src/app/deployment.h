// Settings of the deployment: built in at compile time, each overridable by
// the environment variable of the same name.
#pragma once

#include <string>

namespace bm {

struct Deployment {
  std::string service_origin;  // BRINDLEMOTH_SERVICE_ORIGIN
  std::string app_id;          // BRINDLEMOTH_APP_ID
  std::string update_pubkey;   // BRINDLEMOTH_UPDATE_PUBKEY
  std::string site_url;        // BRINDLEMOTH_SITE_URL, defaults to the service origin
  bool automation = false;     // BRINDLEMOTH_AUTOMATION=1

  // service origin + "/wp-json/zrk-launcher/v1"
  std::string service_base() const;

  static Deployment from_environment();
};

inline constexpr char kProductName[] = "BrindlemothLauncher";
inline constexpr char kVersion[] = "0.8.14";
inline constexpr char kWindowTitle[] = "Brindlemoth Launcher";
inline constexpr char kUpdateTarget[] = "linux-x86_64";

}  // namespace bm
