#include "routes.h"

namespace devserver {

void add_all_routes(DevServer& server) { (void)server; }

}  // namespace devserver
