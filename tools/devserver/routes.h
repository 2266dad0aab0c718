// The endpoint groups of the local publisher service.
#pragma once

#include "dev_server.h"

namespace devserver {

// Every group below, as the program serves them.
void add_all_routes(DevServer& server);

}  // namespace devserver
