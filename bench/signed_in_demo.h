// What the start benches share: a keyring and a publisher service of their
// own, a member signed in once (the token stays in that keyring), the demo
// library as the service gave it, and that library grown to any number of games.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "devserver/dev_server.h"
#include "devserver/routes.h"
#include "launcher_fixture.h"
#include "service/test_keyring.h"
#include "sign_in.h"

namespace bench {

// Signs in through a launcher of its own and answers the demo games of `platform`.
inline std::optional<nlohmann::json> signed_in_demo(const bm::e2e::LaunchOptions& options,
                                                    const std::string& platform) {
  bm::e2e::Launcher setup(options);
  if (!setup.start().ok())
    return std::fprintf(stderr, "the launcher did not start\n"), std::nullopt;
  bm::e2e::sign_in(setup, options.service_origin);
  auto a = setup.invoke("get_library", R"({"platform":")" + platform + "\"}");
  if (!a.ok) return std::fprintf(stderr, "no library: %s\n", a.error.c_str()), std::nullopt;
  return nlohmann::json::parse(a.value.dump());
}

// The keyring, the service with every route, and the member signed in to them.
struct SignedInDemo {
  bm::testing::PrivateKeyring keyring;
  devserver::DevServer service{devserver::Options{}};
  bm::e2e::LaunchOptions options;  // a launcher of this member, pointed at the service
  nlohmann::json games;            // the demo games of the platform signed in with
  std::string library_path;        // where the service answers the library, to script it

  // False, with the reason on stderr, when a part does not start.
  bool start(const std::string& platform) {
    if (!keyring.start().ok()) return std::fprintf(stderr, "no keyring\n"), false;
    devserver::add_all_routes(service);
    if (!service.start()) return std::fprintf(stderr, "no service\n"), false;
    options = {.service_origin = service.origin(),
               .env = {{"DBUS_SESSION_BUS_ADDRESS", keyring.bus_address()}}};
    auto demo = signed_in_demo(options, platform);
    if (!demo) return false;
    games = std::move(*demo);
    library_path = service.api("/library").substr(service.origin().size());
    return true;
  }
};

// The demo library grown to `count` games: copies of the demo games under new slugs.
inline std::string library_of(const nlohmann::json& demo, int count) {
  nlohmann::json out = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    nlohmann::json g = demo[i % demo.size()];
    if (i >= static_cast<int>(demo.size())) {
      g["slug"] = g["slug"].get<std::string>() + "-" + std::to_string(i);
      g["title"] = g["title"].get<std::string>() + " " + std::to_string(i);
    }
    out.push_back(std::move(g));
  }
  return nlohmann::json{{"tier", 2}, {"games", out}}.dump();
}

}  // namespace bench
