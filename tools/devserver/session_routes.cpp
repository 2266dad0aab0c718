/*
 * Pairs a launcher with the demo account through a short code. Starting a session issues a code
 * without a token, the site's page shows it with an approve button, and approving creates a token
 * and grants it on the server. The launcher polls meanwhile and receives the token once it is
 * there. All four handlers share one table of codes behind one mutex, and the table lives in
 * memory only.
 */
#include "session_routes.h"

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>

#include "demo_data.h"

namespace devserver {

// Both arguments go into the markup unchanged, so callers must escape text that comes from a
// request or an account before passing it.
std::string site_page(const std::string& title, const std::string& body) {
  return "<!doctype html><html lang='en'><head><meta charset='utf-8'><title>" + title +
         "</title><style>body{font-family:sans-serif;background:#14121a;color:#eee;display:flex;"
         "justify-content:center;padding-top:12vh}main{background:#221f2b;padding:2rem 3rem;"
         "border-radius:14px;max-width:32rem}code{font-size:1.6rem;letter-spacing:.1em}"
         "button{font-size:1.1rem;padding:.6rem 2rem;border:0;border-radius:8px;background:#e0a84e;"
         "color:#14121a;cursor:pointer}a{color:#e0a84e}</style></head><body><main>" +
         body + "</main></body></html>";
}

namespace {

constexpr auto page = site_page;

using nlohmann::ordered_json;

// Issued codes; a code holds its token once the member approved it.
struct Pairings {
  // Guards `codes`; handlers hold it from the lookup to the last use of the iterator or map.
  std::mutex mu;
  // Three states: no entry means the code was not issued, an entry without a value is pending, and
  // an entry with a value is paired.
  std::map<std::string, std::optional<std::string>> codes;
};

// The generator is shared by all callers and is not thread-safe by itself, hence the lock.
// `alphabet_size` counts the usable characters without the closing NUL: 32 for the codes, not the
// array's 33. With sizes 32 and 16, which divide 2^64, the remainder favours no character.
std::string random_text(const char* alphabet, size_t alphabet_size, size_t n) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  std::string out;
  for (size_t i = 0; i < n; ++i) out += alphabet[rng() % alphabet_size];
  return out;
}

// Gives codes such as "ABCD-2345". I, O, 0 and 1 are left out because they are easily confused;
// the 24 letters and 8 digits that remain make up the 32 passed below.
std::string new_code() {
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  return random_text(kAlphabet, 32, 4) + "-" + random_text(kAlphabet, 32, 4);
}

// 44 characters in all: the "dev-" prefix and 40 hex digits.
std::string new_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  return "dev-" + random_text(kHex, 16, 40);
}

void json_answer(httplib::Response& res, int status, const ordered_json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Reads the table without locking, so the caller must hold `pairings.mu`. The code comes straight
// from the request and is shown on both pages, so the escaped form is used in markup and the raw
// form for the lookup.
void pairing_page(const Pairings& pairings, const std::string& code, httplib::Response& res) {
  const std::string shown = html_escape(code);
  if (!pairings.codes.count(code)) {
    res.status = 404;
    res.set_content(page("Unknown code", "<h1>Unknown pairing code</h1><p><code>" + shown +
                                             "</code> was never issued. Start again from the "
                                             "launcher.</p>"),
                    "text/html; charset=utf-8");
    return;
  }
  const std::string name = html_escape(demo_account().name);
  res.set_content(page("Pair your launcher",
                       "<h1>Pair your launcher</h1><p>Signed in as <b>" + name +
                           "</b>.</p><p>The launcher shows \"Waiting for confirmation…\" until you "
                           "approve this pairing request (<code>" +
                           shown + "</code>) here.</p><form method='post' action='" + kApprovePath +
                           "'><input type='hidden' name='code' value='" + shown +
                           "'><button id='approve' type='submit'>Approve</button></form>"),
                  "text/html; charset=utf-8");
}

}  // namespace

void add_session_routes(DevServer& server) {
  // Each handler keeps its own shared_ptr copy, so the table outlives this function and lasts as
  // long as the handlers do.
  auto pairings = std::make_shared<Pairings>();
  httplib::Server& http = server.http();
  const std::string api = kApiPrefix;

  http.Post(api + "/session/start", [pairings](const httplib::Request&, httplib::Response& res) {
    std::string code = new_code();
    {
      std::lock_guard<std::mutex> lock(pairings->mu);
      pairings->codes.emplace(code, std::nullopt);
    }
    json_answer(res, 200, {{"code", code}});
  });

  http.Post(api + "/session/poll", [pairings](const httplib::Request& req, httplib::Response& res) {
    // With exceptions turned off, malformed JSON yields a discarded value. That is no object, so
    // it takes the same 400 answer as a missing or non-string code.
    ordered_json body = ordered_json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("code") || !body["code"].is_string()) {
      json_answer(
          res, 400,
          {{"code", "rest_missing_callback_param"}, {"message", "Missing parameter(s): code"}});
      return;
    }
    std::lock_guard<std::mutex> lock(pairings->mu);
    auto it = pairings->codes.find(body["code"].get<std::string>());
    // Unknown and pending codes also answer 200; the launcher must look at "status", not at the
    // HTTP status.
    if (it == pairings->codes.end()) {
      json_answer(res, 200, {{"status", "invalid"}});
    } else if (!it->second) {
      json_answer(res, 200, {{"status", "pending"}});
    } else {
      // Polling does not use the code up: a repeated poll gets the same token again.
      json_answer(res, 200, {{"status", "paired"}, {"token", *it->second}});
    }
  });

  http.Get("/", [pairings](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("zrk_pair")) {
      res.set_content(page("Brindlemoth",
                           "<h1>Brindlemoth</h1><p>The local publisher service "
                           "of the launcher.</p>"),
                      "text/html; charset=utf-8");
      return;
    }
    std::lock_guard<std::mutex> lock(pairings->mu);
    pairing_page(*pairings, req.get_param_value("zrk_pair"), res);
  });

  http.Post(kApprovePath, [pairings, &server](const httplib::Request& req, httplib::Response& res) {
    const std::string code = req.get_param_value("code");
    std::lock_guard<std::mutex> lock(pairings->mu);
    auto it = pairings->codes.find(code);
    if (it == pairings->codes.end()) {
      pairing_page(*pairings, code, res);
      return;
    }
    // Approving twice, for instance by reloading the page, keeps the first token, so a launcher
    // that already fetched it is not left with a replaced one.
    if (!it->second) {
      it->second = new_token();
      // Granted while the lock is still held, so a poll cannot hand out the token before the
      // server knows it.
      server.grant_token(*it->second);
    }
    res.set_content(page("Launcher paired",
                         "<h1 id='paired'>Launcher paired</h1><p>You can close this page and "
                         "return to the launcher.</p><p><a href='brindlemoth://paired'>Open the "
                         "launcher</a></p>"),
                    "text/html; charset=utf-8");
  });
}

}  // namespace devserver
