// The publisher's upgrade pages and download page that the launcher's upsell
// buttons open in the browser.
#pragma once

#include "dev_server.h"

namespace devserver {

void add_upgrade_pages(DevServer& server);

}  // namespace devserver
