// The catalogue of the local publisher service, from the demo data:
// GET {api}/me, {api}/library?platform=, {api}/calendar, {api}/reviews?game=,
// POST {api}/review, and the artwork under "/demo-art/". Every {api} route
// answers 401 "Unauthorized" without a granted bearer token.
#pragma once

#include "dev_server.h"

namespace devserver {

void add_catalog_routes(DevServer& server);

}  // namespace devserver
