// What the start benches share: a member signed in once (the token stays in
// the keyring the options name), the demo library as the service gave it, and
// that library grown to any number of games.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "launcher_fixture.h"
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
