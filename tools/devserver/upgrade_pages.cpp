#include "upgrade_pages.h"

#include "session_routes.h"

namespace devserver {

void add_upgrade_pages(DevServer& server) {
  httplib::Server& http = server.http();
  // Gives the routes "/join/patreon" and "/join/subscribestar"; the lower-case form is for the
  // path and `name` for the text.
  for (const char* service : {"patreon", "subscribestar"}) {
    const std::string name = std::string(service) == "patreon" ? "Patreon" : "SubscribeStar";
    // `name` is captured by value because the handler runs long after this loop iteration has
    // ended.
    http.Get(
        std::string("/join/") + service, [name](const httplib::Request&, httplib::Response& res) {
          res.set_content(
              site_page("Upgrade on " + name,
                        "<h1>Upgrade on " + name +
                            "</h1><p>Here a member would choose a higher tier of their " + name +
                            " membership. This is the local publisher service, "
                            "so nothing changes.</p>"),
              "text/html; charset=utf-8");
        });
  }
  http.Get("/download", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        site_page("Join Brindlemoth",
                  "<h1>Join Brindlemoth</h1><p>Here a visitor would become a member "
                  "and download the launcher. This is the local publisher service.</p>"),
        "text/html; charset=utf-8");
  });
}

}  // namespace devserver
