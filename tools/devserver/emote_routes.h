// The emote pictures of review texts, as the publisher's site serves them:
// GET /emotes/<name>.png, a small face whose colours come from the name.
#pragma once

#include <string>

#include "dev_server.h"

namespace devserver {

// The PNG of one emote; names are letters, digits and underscores.
std::string emote_png(const std::string& name);

void add_emote_routes(DevServer& server);

}  // namespace devserver
