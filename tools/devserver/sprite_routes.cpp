/*
 * Answers the sprite endpoint with a manifest for the one demo game that has sprites. The text
 * comes from a table of per-server replacements or, when the server has no entry there, is built
 * afresh from the literals below. Handlers and setters may run on different threads, so both go
 * through one mutex.
 */
#include "sprite_routes.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

namespace devserver {
namespace {

// Guards `manifests`, whose keys are server addresses, so several servers in one process can
// publish different manifests.
std::mutex manifests_mu;
std::map<const DevServer*, std::string> manifests;

// Returns a copy made under the lock, so a manifest replaced during a request does not disturb the
// answer being sent.
std::string published_manifest(const DevServer& server) {
  std::lock_guard<std::mutex> lock(manifests_mu);
  auto it = manifests.find(&server);
  return it == manifests.end() ? demo_sprite_manifest() : it->second;
}

}  // namespace

// Replaces any earlier text for this server and takes effect from the next request. The text is
// not parsed here, so a test can publish a malformed manifest too.
void set_published_sprite_manifest(const DevServer& server, std::string manifest) {
  std::lock_guard<std::mutex> lock(manifests_mu);
  manifests[&server] = std::move(manifest);
}

std::string demo_sprite_manifest() {
  using nlohmann::ordered_json;
  // `key` is the name of the field that holds the path, as it differs by kind: item("coat",
  // "Coat", "image", "wren/coat.png") gives {"id":"coat","label":"Coat","image":"wren/coat.png"}.
  auto item = [](const char* id, const char* label, const char* key, const char* path) {
    return ordered_json{{"id", id}, {"label", label}, {key, path}};
  };
  auto axis = [](const char* id, const char* label, ordered_json options) {
    return ordered_json{{"id", id}, {"label", label}, {"type", "single"}, {"options", options}};
  };
  ordered_json outfit = axis("outfit", "Outfit",
                             {item("coat", "Coat", "image", "wren/coat.png"),
                              item("apron", "Apron", "image", "wren/apron.webp")});
  // Must be the id of one of the options above.
  outfit["defaultOption"] = "coat";
  ordered_json hair = axis("hair", "Hair",
                           {item("short", "Short", "image", "wren/hair_short.png"),
                            item("long", "Long", "image", "wren/hair_long.webp")});
  hair["optional"] = true;
  // Built apart from the face option of the same id, because the spoiler mark belongs to the
  // expression alone.
  ordered_json grin = item("grin", "Grin", "image", "wren/grin.webp");
  grin["spoiler"] = true;
  ordered_json wren = {
      {"id", "wren"},
      {"name", "Wren"},
      {"kind", "composite"},
      {"variant", "Lantern keeper"},
      {"defaultExpression", "calm"},
      {"axes",
       {axis("base", "Base", {item("body", "Body", "image", "wren/body.png")}), outfit, hair,
        axis("face", "Face",
             {item("calm", "Calm", "image", "wren/calm.png"),
              item("grin", "Grin", "image", "wren/grin.webp")})}},
      {"expressions", {item("calm", "Calm", "image", "wren/calm.png"), grin}}};

  // These options carry model parameters instead of a path, so `item` does not fit them. "ahead"
  // sets none, and the other two turn the same parameter by equal amounts either way.
  ordered_json look =
      axis("look", "Look",
           {{{"id", "ahead"}, {"label", "Ahead"}, {"params", ordered_json::object()}},
            {{"id", "left"}, {"label", "Left"}, {"params", {{"ParamAngleX", -25}}}},
            {{"id", "right"}, {"label", "Right"}, {"params", {{"ParamAngleX", 25}}}}});
  ordered_json haru = {
      {"id", "haru"},
      {"name", "Haru"},
      {"kind", "live2d"},
      {"variant", "Front desk"},
      {"idleMotion", "haru/motion/haru_g_m05.motion3.json"},
      {"axes",
       {axis("model", "Model",
             {item("greeter", "Greeter", "model", "haru/haru_greeter_t03.model3.json")}),
        look}},
      {"expressions",
       {ordered_json{{"id", "neutral"}, {"label", "Neutral"}},
        item("smile", "Smile", "file", "haru/smile.exp3.json")}}};

  // A braced list becomes an object only if every element is a pair starting with a string. So
  // "assets" turns into an object, while the two characters, being objects themselves, form an
  // array.
  ordered_json manifest = {{"manifestVersion", 1},
                           {"gameSlug", kSpriteDemoSlug},
                           {"assets", {{"archive", "images.rpa"}, {"prefix", "images/sprites"}}},
                           {"characters", {wren, haru}}};
  return manifest.dump();
}

void add_sprite_routes(DevServer& server) {
  server.http().Get(std::string(kApiPrefix) + "/sprites", [&server](const httplib::Request& req,
                                                                    httplib::Response& res) {
    // Comes before the slug check, so a request without a valid token is refused whichever game it
    // names.
    if (!require_token(server, req, res)) return;
    // A missing slug reads as an empty string and gets the 404 too. The platform is not looked at.
    if (req.get_param_value("slug") != kSpriteDemoSlug) {
      res.status = 404;
      res.set_content(R"({"code":"not_found","message":"No sprites"})", "application/json");
      return;
    }
    res.set_content(published_manifest(server), "application/json; charset=utf-8");
  });
}

}  // namespace devserver
