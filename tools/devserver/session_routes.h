// Device pairing on the local publisher service: POST {api}/session/start,
// POST {api}/session/poll, and the site's pairing page "/?zrk_pair=CODE" whose
// "Approve" button pairs the code with the demo account.
#pragma once

#include "dev_server.h"

namespace devserver {

// Where the pairing page's button posts the form field "code".
inline constexpr char kApprovePath[] = "/zrk-pair/approve";

void add_session_routes(DevServer& server);

// A page of the publisher's site in its plain look; `body` is markup.
std::string site_page(const std::string& title, const std::string& body);

}  // namespace devserver
