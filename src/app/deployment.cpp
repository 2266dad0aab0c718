/*
 * Builds the deployment settings by asking the environment first and falling back to the
 * compile-time macros, which the build may define beforehand.
 */
#include "app/deployment.h"

#include <cstdlib>

#ifndef BRINDLEMOTH_SERVICE_ORIGIN
#define BRINDLEMOTH_SERVICE_ORIGIN "https://brindlemoth.example"
#endif
#ifndef BRINDLEMOTH_APP_ID
#define BRINDLEMOTH_APP_ID "com.brindlemoth.launcher"
#endif
#ifndef BRINDLEMOTH_UPDATE_PUBKEY
#define BRINDLEMOTH_UPDATE_PUBKEY ""
#endif
#ifndef BRINDLEMOTH_SITE_URL
#define BRINDLEMOTH_SITE_URL ""
#endif

namespace bm {
namespace {

// A variable that is set but empty still overrides the built-in value, since just a null from
// getenv selects it.
std::string setting(const char* name, const char* built_in) {
  const char* env = std::getenv(name);
  return env ? env : built_in;
}

}  // namespace

std::string Deployment::service_base() const { return service_origin + "/wp-json/zrk-launcher/v1"; }

Deployment Deployment::from_environment() {
  Deployment d;
  d.service_origin = setting("BRINDLEMOTH_SERVICE_ORIGIN", BRINDLEMOTH_SERVICE_ORIGIN);
  d.app_id = setting("BRINDLEMOTH_APP_ID", BRINDLEMOTH_APP_ID);
  d.update_pubkey = setting("BRINDLEMOTH_UPDATE_PUBKEY", BRINDLEMOTH_UPDATE_PUBKEY);
  d.site_url = setting("BRINDLEMOTH_SITE_URL", BRINDLEMOTH_SITE_URL);
  // Needs service_origin to be read already, so that an overridden origin carries over to the site
  // URL.
  if (d.site_url.empty()) d.site_url = d.service_origin;
  d.automation = setting("BRINDLEMOTH_AUTOMATION", "") == "1";
  return d;
}

}  // namespace bm
