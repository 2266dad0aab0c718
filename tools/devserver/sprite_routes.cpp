#include "sprite_routes.h"

#include <nlohmann/json.hpp>

namespace devserver {

std::string demo_sprite_manifest() {
  using nlohmann::ordered_json;
  auto layer = [](const char* id, const char* label, const char* image) {
    return ordered_json{{"id", id}, {"label", label}, {"image", image}};
  };
  ordered_json manifest = {
      {"manifestVersion", 1},
      {"gameSlug", kSpriteDemoSlug},
      {"assets", {{"archive", "images.rpa"}, {"prefix", "images/sprites"}}},
      {"characters",
       {{{"id", "wren"},
         {"name", "Wren"},
         {"kind", "composite"},
         {"variant", "Lantern keeper"},
         {"defaultExpression", "calm"},
         {"axes",
          {{{"id", "outfit"},
            {"label", "Outfit"},
            {"type", "single"},
            {"defaultOption", "coat"},
            {"options",
             {layer("coat", "Coat", "wren/coat.png"),
              layer("apron", "Apron", "wren/apron.png")}}}}},
         {"expressions",
          {layer("calm", "Calm", "wren/calm.png"),
           {{"id", "grin"}, {"label", "Grin"}, {"image", "wren/grin.png"}, {"spoiler", true}}}}}}}};
  return manifest.dump();
}

void add_sprite_routes(DevServer& server) {
  server.http().Get(std::string(kApiPrefix) + "/sprites", [&server](const httplib::Request& req,
                                                                    httplib::Response& res) {
    if (!require_token(server, req, res)) return;
    if (req.get_param_value("slug") != kSpriteDemoSlug) {
      res.status = 404;
      res.set_content(R"({"code":"not_found","message":"No sprites"})", "application/json");
      return;
    }
    res.set_content(demo_sprite_manifest(), "application/json; charset=utf-8");
  });
}

}  // namespace devserver
