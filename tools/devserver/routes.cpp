/*
 * Registers each endpoint group on the one server it is given.
 */
#include "routes.h"

#include "archive_releases.h"
#include "bundle_routes.h"
#include "catalog_routes.h"
#include "emote_routes.h"
#include "fileset_releases.h"
#include "install_routes.h"
#include "session_routes.h"
#include "sprite_routes.h"
#include "update_routes.h"
#include "upgrade_pages.h"

namespace devserver {

void add_all_routes(DevServer& server) {
  add_bundle_routes(server);
  add_catalog_routes(server);
  add_emote_routes(server);
  // Must stay ahead of the archive and fileset groups: it starts the server with an empty release
  // store, which would drop releases put there earlier.
  add_install_routes(server);
  add_archive_releases(server);
  add_fileset_releases(server);
  add_session_routes(server);
  add_sprite_routes(server);
  add_update_routes(server);
  add_upgrade_pages(server);
}

}  // namespace devserver
