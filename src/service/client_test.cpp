// The web-service client against the local publisher service, over loopback HTTP.
#include "service/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "devserver/catalog_routes.h"
#include "devserver/dev_server.h"
#include "devserver/install_routes.h"
#include "devserver/raw_answer.h"
#include "devserver/releases.h"
#include "devserver/session_routes.h"
#include "platform/stall_limit_for_test.h"
#include "service/account.h"
#include "service/calendar.h"
#include "service/catalog.h"
#include "service/reviews.h"
#include "service/session.h"
#include "service/sign.h"

namespace bm::service {
namespace {

// Drives the service calls end to end over loopback HTTP and checks the records, the request bytes
// and the exact error texts that come out. The ServiceTest fixture runs one server with the real
// routes and keeps a second one that starts only when replies() gives it a queue of answers. A
// test sets up the answer first, then makes the call, then reads the server's request log. The
// ServicePeer tests use raw byte peers instead, because they need control over what follows the
// head of an answer. The last test checks tok alone, without a server.
constexpr char kToken[] = "tok-123";

// A request's answer as one text: "ok" or its failure.
template <typename R>
std::string text_of(const R& r) {
  // Status and Result both offer ok() and error(), so one template serves calls with and without a
  // value. The literal is wrapped in std::string to give the conditional a common type.
  return r.ok() ? std::string("ok") : r.error();
}

class ServiceTest : public ::testing::Test {
 protected:
  // Routes are registered before the server starts. Only kToken is granted, so the tests can use
  // another token to provoke a 401.
  void SetUp() override {
    devserver::add_session_routes(server_);
    devserver::add_catalog_routes(server_);
    devserver::add_install_routes(server_);
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
    // that did not start.
    ASSERT_TRUE(server_.start());
    server_.grant_token(kToken);
    base_ = server_.api("");
  }

  // The path is relative to the API prefix, as in "/me". The content type stays at the default of
  // Scripted, so a test that varies it has to fill in a Scripted itself.
  void script(const std::string& path, int status, std::string body) {
    devserver::Scripted s;
    s.status = status;
    s.body = std::move(body);
    server_.script(std::string(devserver::kApiPrefix) + path, s);
  }

  // Answers every POST on a second server from a queue of replies, after its
  // body was read (scripted answers come before the body is read, so their
  // requests are logged without it).
  std::string replies(std::vector<std::pair<int, std::string>> answers) {
    // Filled before bare_ starts, while no handler can run yet, so this write needs no lock.
    answers_ = {answers.begin(), answers.end()};
    bare_.http().Post(R"(/.*)", [this](const httplib::Request&, httplib::Response& res) {
      // httplib runs handlers on its own threads, and each one reads and pops the shared queue.
      std::lock_guard<std::mutex> lock(mu_);
      // With the queue used up nothing is set, so a surplus request gets httplib's default answer
      // and does not touch front() of an empty deque.
      if (answers_.empty()) return;
      res.status = answers_.front().first;
      res.set_content(answers_.front().second, "application/json");
      // Popped last, because the status and the body above are read through front().
      answers_.pop_front();
    });
    EXPECT_TRUE(bare_.start());
    return bare_.api("");
  }

  // Holds the session, catalogue and install routes and answers at base_.
  devserver::DevServer server_{devserver::Options{}};
  // Gets no routes but the catch-all POST of replies(), which also starts it.
  devserver::DevServer bare_{devserver::Options{}};
  // Guards answers_ while bare_ is serving.
  std::mutex mu_;
  std::deque<std::pair<int, std::string>> answers_;
  std::string base_;
};

TEST_F(ServiceTest, EveryEndpointAnswersItsRecord) {
  Result<Me> me_answer = me(base_, kToken);
  ASSERT_TRUE(me_answer.ok()) << me_answer.error();
  EXPECT_FALSE(me_answer->name.empty());

  Result<Library> lib = library(base_, kToken, "mac");
  ASSERT_TRUE(lib.ok()) << lib.error();
  // Fatal on purpose: front() is taken from this list further down.
  ASSERT_FALSE(lib->games.empty());
  // The flags show that the served list is mixed. One unlocked, one locked and one pending game
  // must each turn up, and a single game may count for two of them.
  bool locked = false, unlocked = false, pending = false;
  for (const Game& g : lib->games) {
    EXPECT_EQ(g.platform, "mac");
    (g.unlocked ? unlocked : locked) = true;
    pending = pending || g.pending.has_value();
  }
  EXPECT_TRUE(locked && unlocked && pending);

  Result<std::vector<CalendarEntry>> cal = calendar(base_, kToken);
  ASSERT_TRUE(cal.ok()) << cal.error();
  EXPECT_FALSE(cal->empty());

  const Game& game = lib->games.front();
  // The values are given in member order: slug, version, rating, text, perspective. The review is
  // posted before reviews() runs, so that call has one of the member's own to return.
  Status posted = submit_review(base_, kToken, {game.slug, game.version, 4, "Fine.", "p"});
  ASSERT_TRUE(posted.ok()) << posted.error();
  Result<LauncherReviews> rev = reviews(base_, kToken, game.slug);
  ASSERT_TRUE(rev.ok()) << rev.error();
  ASSERT_EQ(rev->mine.size(), 1u);
  EXPECT_EQ(rev->mine[0].reviewText, "Fine.");
  EXPECT_EQ(rev->mine[0].rating, 4.0);

  // The release is put in the store before sign() is called, and the path asked for below is the
  // one file it lists.
  devserver::release_store(server_).put(
      {"g", "pc", "1.0", "file", {devserver::file_from_content("game/data.rpa", "abc")}, {}});
  Result<SignResp> signed_urls = sign(base_, kToken, "g", "pc", {"game/data.rpa"});
  ASSERT_TRUE(signed_urls.ok()) << signed_urls.error();
  EXPECT_EQ(signed_urls->urls.count("game/data.rpa"), 1u);

  // Goes through the whole log, so each call made above is covered. Header names are looked up in
  // lower case, and at() throws when the header is missing, which fails the test as well.
  for (const auto& req : server_.requests())
    EXPECT_EQ(req.headers.at("authorization"), std::string("Bearer ") + kToken) << req.path;
}

TEST_F(ServiceTest, RequestsTravelAsTheConventionsSay) {
  // The value holds a space and an ampersand to test the query encoding. They must arrive as "+"
  // and "%26", since a bare "&" would end the platform value and begin another pair.
  ASSERT_TRUE(library(base_, kToken, "a b&c").ok());
  devserver::release_store(server_).put(
      {"g", "pc", "1.0", "file", {devserver::file_from_content("game/data.rpa", "abc")}, {}});
  ASSERT_TRUE(sign(base_, kToken, "g", "pc", {"game/data.rpa"}).ok());
  ASSERT_TRUE(submit_review(base_, kToken, {"lantern-keep", "1.0", 4, "ok", "p"}).ok());
  EXPECT_FALSE(reviews(base_, kToken, "").ok());  // the service knows no game ""

  auto log = server_.requests();
  // The refused reviews() call was sent too, so it counts as the fourth request. The check is
  // fatal because the lines below index the log up to 3, in the order of the calls.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].target, std::string(devserver::kApiPrefix) + "/library?platform=a+b%26c");
  // The keys stand in ascending byte order, as body_object sorts them: "game", "paths",
  // "platform". The comparison is on raw text, so a change of order or spacing fails here.
  EXPECT_EQ(log[1].body, R"({"game":"g","paths":["game/data.rpa"],"platform":"pc"})");
  EXPECT_EQ(log[1].headers.at("content-type"), "application/json");
  // The rating was given as 4 and travels as 4.0, because it is written as a floating-point
  // number. "rating" comes before "review_text" since "a" sorts before "e".
  EXPECT_EQ(log[2].body,
            R"({"perspective":"p","rating":4.0,"review_text":"ok","slug":"lantern-keep",)"
            R"("version":"1.0"})");
  EXPECT_EQ(log[3].target, std::string(devserver::kApiPrefix) + "/reviews?game=");
}

TEST_F(ServiceTest, StatusFailuresCarryCodeReasonAndAddress) {
  Result<Me> rejected = me(base_, "not-granted");
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error(),
            "HTTP status client error (401 Unauthorized) for url (" + base_ + "/me)");
  // The address in the text is the full one with its query, unlike the plain "/me" above.
  Result<Library> lib = library(base_, "not-granted", "pc");
  ASSERT_FALSE(lib.ok());
  EXPECT_EQ(lib.error(), "HTTP status client error (401 Unauthorized) for url (" + base_ +
                             "/library?platform=pc)");

  // The body has no error member, so own_error_text() finds nothing and status_failure() falls
  // back to the status text. The entries in it are not decoded, because the status is judged
  // first.
  script("/calendar", 500, R"({"entries":[]})");
  Result<std::vector<CalendarEntry>> cal = calendar(base_, kToken);
  ASSERT_FALSE(cal.ok());
  EXPECT_EQ(cal.error(), "HTTP status server error (500 Internal Server Error) for url (" + base_ +
                             "/calendar)");

  script("/sign", 403, "{}");
  Result<SignResp> s = sign(base_, kToken, "g", "pc", {"a"});
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("403 Forbidden"), std::string::npos);

  // Raw bytes are needed to send a reason phrase of the peer's own. The text must repeat "Token
  // expired" from the status line, not the standard phrase for 401. Content-Length is 2 to match
  // the "{}" body.
  devserver::RawAnswer expired(
      "HTTP/1.1 401 Token expired\r\nContent-Type: application/json\r\nContent-Length: "
      "2\r\n\r\n{}");
  ASSERT_TRUE(expired.start());
  const std::string raw_base = expired.origin() + devserver::kApiPrefix;
  Result<Me> custom = me(raw_base, kToken);
  ASSERT_FALSE(custom.ok());
  EXPECT_EQ(custom.error(),
            "HTTP status client error (401 Token expired) for url (" + raw_base + "/me)");
}

TEST_F(ServiceTest, BodiesThatDoNotDecode) {
  struct Case {
    int status;
    const char* body;
    bool decodes;
  };
  // A body must be one JSON value with nothing but whitespace after it, so the trailing "x" fails
  // and the trailing line break and tab pass. Unknown members are ignored, while a repeated "tier"
  // is refused even though both values agree. The last row shows that an array is accepted with
  // its items taken in field order: 1, "A", 0.
  const Case cases[] = {
      {200, "<html>hello</html>", false},
      {200, "", false},
      {204, "", false},
      {200, R"({"userId":1,"name":"A","tier":0}x)", false},
      {200, "{\"userId\":1,\"name\":\"A\",\"tier\":0} \r\n\t", true},
      {200, R"({"userId":1,"name":"A","tier":0,"extra":{"deep":[1,{"x":null}]}})", true},
      {200, R"({"userId":1,"name":"A","tier":0,"tier":0})", false},
      {200, "[1,\"A\",0]", true},
  };
  for (const Case& c : cases) {
    script("/me", c.status, c.body);
    Result<Me> r = me(base_, kToken);
    EXPECT_EQ(r.ok(), c.decodes) << c.body;
    if (!r.ok()) {
      // Text that does not parse is given this error by read_json(), and a value that the reader
      // refuses gets it from decode(), so a caller cannot tell the two apart.
      EXPECT_EQ(r.error(), http::kBodyError) << c.body;
    }
  }
}

TEST_F(ServiceTest, ReviewSubmissionIsJudgedByItsReply) {
  struct Case {
    int status;
    const char* reply;
    const char* error;  // null: success
  };
  // Only the boolean true counts as success, so "true" and 1 both fail, and a true success wins
  // over an error text beside it. Otherwise a string in "error" becomes the failure, and anything
  // else, such as 42 or a reply that is no object, gives the fixed text. Bodies that are not JSON
  // fail earlier, in read_json(), with kBodyError.
  const Case cases[] = {
      {200, R"({"success":true})", nullptr},
      {200, R"({"success":true,"error":"x"})", nullptr},
      {200, R"({"success":false,"error":"Rating must be between 1 and 5."})",
       "Rating must be between 1 and 5."},
      {200, R"({"success":"true"})", "Failed to submit review"},
      {200, R"({"success":1})", "Failed to submit review"},
      {200, R"({"success":false,"error":42})", "Failed to submit review"},
      {200, R"({"success":false})", "Failed to submit review"},
      {200, R"({"error":""})", ""},
      {200, "null", "Failed to submit review"},
      {200, "[true]", "Failed to submit review"},
      {200, R"("ok")", "Failed to submit review"},
      {204, "", http::kBodyError},
      {200, "<html>no</html>", http::kBodyError},
  };
  std::vector<std::pair<int, std::string>> answers;
  // Queued in the order in which the loop below sends its requests, so each reply meets its own
  // case.
  for (const Case& c : cases) answers.emplace_back(c.status, c.reply);
  const std::string base = replies(answers);
  for (const Case& c : cases) {
    // A rating of 0 is sent as it is: judging the range is left to the service, and the body
    // checked at the end shows 0.0.
    Status s = submit_review(base, kToken, {"g", "1.0", 0, "", "p"});
    if (!c.error) {
      EXPECT_TRUE(s.ok()) << c.reply << ": " << s.error();
    } else {
      ASSERT_FALSE(s.ok()) << c.reply;
      EXPECT_EQ(s.error(), c.error) << c.reply;
    }
  }
  EXPECT_EQ(bare_.requests().back().body,
            R"({"perspective":"p","rating":0.0,"review_text":"","slug":"g","version":"1.0"})");
}

// A failing status reads as that status whatever the body, unless the body
// is the service's own error text; for every request, the review included.
TEST_F(ServiceTest, FailingStatusesReadAsTheirStatusOrTheServicesText) {
  struct Case {
    int status;
    const char* body;
    const char* content_type;
    std::string error;  // a status text: followed by " for url (" and the address
  };
  const std::string unavailable = "HTTP status server error (503 Service Unavailable)";
  // The service's own text is used only when three things hold: the status is not 401, the content
  // type announces JSON, and "error" is a usable string. The charset row passes because
  // json_content() cuts the type at ";", and "application/problem+json" passes by its "+json"
  // ending. The same maintenance body sent as "text/plain" falls back to the status text, and so
  // does the 401 that carries "Token expired".
  const Case cases[] = {
      {503, "<html><body>Service Unavailable</body></html>", "text/html", unavailable},
      {503, R"({"success":true})", "application/json", unavailable},
      {500, "", "application/json", "HTTP status server error (500 Internal Server Error)"},
      {502, "not json", "application/json", "HTTP status server error (502 Bad Gateway)"},
      {404, R"({"success":false})", "application/json", "HTTP status client error (404 Not Found)"},
      {400, R"({"error":""})", "application/json", "HTTP status client error (400 Bad Request)"},
      {400, R"({"error":42})", "application/json", "HTTP status client error (400 Bad Request)"},
      {404, R"(["error","Unknown game."])", "application/json",
       "HTTP status client error (404 Not Found)"},
      {403, R"({"success":false,"error":"This game is not unlocked for your tier."})",
       "application/json; charset=UTF-8", "This game is not unlocked for your tier."},
      {503, R"({"error":"Down for maintenance"})", "application/problem+json",
       "Down for maintenance"},
      {503, R"({"error":"Down for maintenance"})", "text/plain", unavailable},
      {401, R"({"error":"Token expired"})", "application/json",
       "HTTP status client error (401 Unauthorized)"},
  };
  // Each path to script is paired with the call that requests it. The lambdas capture by reference
  // and must not outlive this test.
  const std::pair<const char*, std::function<std::string()>> kinds[] = {
      {"/review",
       [&] {
         return text_of(submit_review(base_, kToken, {"g", "1", 4, "ok", "p"}));
       }},
      {"/me", [&] { return text_of(me(base_, kToken)); }},
      {"/calendar", [&] { return text_of(calendar(base_, kToken)); }},
      {"/reviews", [&] { return text_of(reviews(base_, kToken, "g")); }},
  };
  for (const auto& [path, send] : kinds) {
    for (const Case& c : cases) {
      devserver::Scripted s;
      s.status = c.status;
      s.body = c.body;
      s.content_type = c.content_type;
      server_.script(std::string(devserver::kApiPrefix) + path, s);
      const std::string got = send();
      // A status text is extended by the address but not by the closing parenthesis, since a query
      // may follow the path. For "/reviews" the text goes on with "?game=g)", for "/me" with ")"
      // alone.
      const std::string want =
          c.error.starts_with("HTTP status ") ? c.error + " for url (" + base_ + path : c.error;
      // Compares only as many characters as are expected, because the end of a status text differs
      // by call.
      EXPECT_EQ(got.substr(0, want.size()), want) << path << " " << c.status << " " << c.body;
      // The service's own text must match in full, with nothing added. A status text must be
      // longer than the part compared, as at least the closing parenthesis is left over.
      EXPECT_EQ(got.size() == want.size(), want == c.error) << got;
    }
  }
}

TEST_F(ServiceTest, PollAnswersAreJudgedExactly) {
  struct Case {
    const char* reply;
    std::optional<std::string> token;
    const char* error;  // null: answered
  };
  // The status is compared exactly, so "Paired" and "paired " count as still waiting: the call
  // succeeds without a token, even though the reply holds one. With "paired" a missing token and a
  // null one are the same failure. A reply without any status does not decode at all.
  const Case cases[] = {
      {R"({"status":"pending"})", std::nullopt, nullptr},
      {R"({"status":"Paired","token":"t"})", std::nullopt, nullptr},
      {R"({"status":"paired ","token":"t"})", std::nullopt, nullptr},
      {R"({"status":"paired","token":"t"})", "t", nullptr},
      {R"({"status":"paired","token":""})", "", nullptr},
      {R"({"status":"paired"})", std::nullopt, "paired without token"},
      {R"({"status":"paired","token":null})", std::nullopt, "paired without token"},
      {R"({"token":"t"})", std::nullopt, http::kBodyError},
  };
  std::vector<std::pair<int, std::string>> answers;
  for (const Case& c : cases) answers.emplace_back(200, c.reply);
  const std::string base = replies(answers);
  for (const Case& c : cases) {
    Result<std::optional<std::string>> r = pair_poll(base, "C&D");
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.reply;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << c.reply << ": " << r.error();
      // Compares optionals, so a poll that is still waiting is told apart from one that returned a
      // token.
      EXPECT_EQ(*r, c.token) << c.reply;
    }
  }
  auto log = bare_.requests();
  // The ampersand needs no escape in JSON and must arrive unchanged.
  EXPECT_EQ(log.back().body, R"({"code":"C&D"})");
  // Pairing is how a token is obtained, so the poll goes out without a bearer header.
  EXPECT_EQ(log.back().headers.count("authorization"), 0u);
}

TEST_F(ServiceTest, PairingThroughTheApprovePage) {
  // The steps depend on each other: the start yields the code, a poll before approval finds no
  // token, the approval is posted for that same code, and the next poll returns the token.
  Result<StartResp> start = pair_start(base_);
  ASSERT_TRUE(start.ok()) << start.error();
  const std::string address = pairing_address(server_.origin(), start->code);
  EXPECT_EQ(address, server_.origin() + "/?zrk_pair=" + start->code);

  Result<http::Response> page = http::send(http::Request::get(address));
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_NE(page->body.find(">Approve<"), std::string::npos);

  Result<std::optional<std::string>> before = pair_poll(base_, start->code);
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_FALSE(before->has_value());

  // The approve page takes a form, not JSON, so the request starts empty and is given its body and
  // content type by hand. The code is form-encoded to survive as one value.
  http::Request approve = http::Request::post_empty(server_.origin() + devserver::kApprovePath);
  approve.body = "code=" + http::form_encode(start->code);
  approve.content_type = "application/x-www-form-urlencoded";
  ASSERT_TRUE(http::send(approve).ok());

  Result<std::optional<std::string>> after = pair_poll(base_, start->code);
  ASSERT_TRUE(after.ok()) << after.error();
  ASSERT_TRUE(after->has_value());
  // The first star unwraps the Result and the second the optional. The token came from the pairing
  // and not from SetUp, so a good answer proves that the server granted it.
  EXPECT_TRUE(me(base_, **after).ok());
  EXPECT_EQ(pairing_address("https://o", "a&b"), "https://o/?zrk_pair=a&b");
}

// Every kind of service request, as its answer's text ("ok" or the failure).
std::vector<std::pair<const char*, std::function<std::string()>>> request_kinds(
    const std::string& base) {
  // A generic lambda can be copied into the closures below, which a function template cannot. They
  // capture by value, so each keeps its own copy of base and stays valid after this function
  // returns.
  auto text = [](const auto& r) { return text_of(r); };
  return {
      {"pair_start", [=] { return text(pair_start(base)); }},
      {"pair_poll", [=] { return text(pair_poll(base, "c")); }},
      {"me", [=] { return text(me(base, kToken)); }},
      {"library", [=] { return text(library(base, kToken, "pc")); }},
      {"calendar", [=] { return text(calendar(base, kToken)); }},
      {"reviews", [=] { return text(reviews(base, kToken, "g")); }},
      {"submit_review",
       [=] {
         return text(submit_review(base, kToken, {"g", "1", 4, "ok", "p"}));
       }},
      {"sign", [=] { return text(sign(base, kToken, "g", "pc", {"a"})); }},
  };
}

// Whatever the peer does after its first bytes, a request ends: a failing
// status as soon as its head is in, a silent peer after the stall limit.
TEST(ServicePeer, EveryRequestKindEndsWhateverThePeerDoes) {
  using After = devserver::RawAnswer::After;
  struct Peer {
    const char* name;
    std::string bytes;
    After after;
    std::string error;  // "%s": the request's address
  };
  // Heads that announce 50 bytes are followed by a single "{", so the body never completes. For a
  // 200 that ends in a stall. The 401 heads name no content type, so judge_head fails them at
  // once, and it makes no difference whether the peer then closes or stays silent.
  const Peer peers[] = {
      {"silent", "", After::kHold, "transfer stalled for url (%s): received nothing for 300 ms"},
      {"head, then silent", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{", After::kHold,
       "transfer stalled for url (%s): received nothing for 300 ms"},
      {"401, body cut", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 50\r\n\r\n{", After::kClose,
       "HTTP status client error (401 Unauthorized) for url (%s)"},
      {"401, body silent", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 50\r\n\r\n{", After::kHold,
       "HTTP status client error (401 Unauthorized) for url (%s)"},
  };
  for (const Peer& p : peers) {
    // Only the silent peers meet the short limit: a slow machine never turns
    // a failing status into a stall.
    const bool stalls = p.error.rfind("transfer stalled", 0) == 0;
    // Made anew for each peer, so the short limit lasts for one round of the loop at most. Its 300
    // ms is the figure the expected texts quote.
    std::optional<StallLimitForTest> limit;
    if (stalls) limit.emplace(std::chrono::milliseconds(300));
    devserver::RawAnswer peer(p.bytes);
    peer.then(p.after);
    ASSERT_TRUE(peer.start());
    const std::string base = peer.origin() + devserver::kApiPrefix;
    for (const auto& [kind, send] : request_kinds(base)) {
      std::string got = send();
      // Takes the address out of the text, as each kind has its own path and query. If "url (" is
      // missing, find() gives npos and adding 5 wraps round to 4; min() then keeps substr() within
      // the text. For "ok" that is position 2 and an empty address, so the next check fails
      // instead of throwing.
      std::string address = got.substr(std::min(got.size(), got.find("url (") + 5));
      address = address.substr(0, address.find(')'));
      // The address was read from the very text under test, so it is first checked against the
      // peer's base. Without this a wrong address would be copied into the expected text and match
      // itself.
      EXPECT_EQ(address.rfind(base, 0), 0u) << p.name << ", " << kind << ": " << got;
      std::string want = p.error;
      want.replace(want.find("%s"), 2, address);
      EXPECT_EQ(got, want) << p.name << ", " << kind;
    }
  }
}

// Answers too large to hold fail with one text, whatever the peer sends.
TEST(ServicePeer, AnswersBeyondTheBoundAreRefused) {
  using After = devserver::RawAnswer::After;
  for (const devserver::PeerAnswer& p : devserver::unbounded_answers()) {
    devserver::RawAnswer peer(p.bytes);
    peer.then(p.after, p.tail);
    ASSERT_TRUE(peer.start());
    Result<Library> lib = library(peer.origin() + devserver::kApiPrefix, kToken, "pc");
    ASSERT_FALSE(lib.ok()) << p.name;
    // The size failure keeps its own text: fetch_json passes on the error of send(), and read_json
    // and decode() both let json::kTooLarge through without turning it into kBodyError.
    EXPECT_EQ(lib.error(), "answer too large") << p.name;
  }
  // A run of tiny tokens within the bound is read without holding it: it fails
  // as the record it is not.
  std::string tokens = "HTTP/1.1 200 OK\r\nContent-Length: 8000001\r\n\r\n[";
  // Builds an array of four million zeros. The opening bracket and 4,000,000 pairs of "0," make
  // 8,000,001 bytes, the length announced in the head.
  for (int i = 0; i < 4'000'000; ++i) tokens += "0,";
  // Replaces the last comma, which closes the array and leaves the length as it was.
  tokens.back() = ']';
  devserver::RawAnswer tiny(tokens);
  tiny.then(After::kClose, "");
  ASSERT_TRUE(tiny.start());
  Result<Library> lib = library(tiny.origin() + devserver::kApiPrefix, kToken, "pc");
  ASSERT_FALSE(lib.ok());
  EXPECT_EQ(lib.error(), http::kBodyError);
  // An endless 503 fails by its status, without waiting for the body.
  const devserver::PeerAnswer endless =
      devserver::unbounded_answers("HTTP/1.1 503 Service Unavailable").back();
  devserver::RawAnswer unavailable(endless.bytes);
  unavailable.then(endless.after, endless.tail);
  ASSERT_TRUE(unavailable.start());
  Result<Me> m = me(unavailable.origin() + devserver::kApiPrefix, kToken);
  ASSERT_FALSE(m.ok());
  // rfind() from position 0 matches only at the start, which leaves the address after it
  // unchecked.
  EXPECT_EQ(m.error().rfind("HTTP status server error (503 Service Unavailable)", 0), 0u);
}

TEST(Tok, CopiesTheHeldTokenOrSaysNotLoggedIn) {
  struct Slot {
    std::optional<std::string> held;
    std::optional<std::string> get() const { return held; }
  };
  Result<std::string> none = tok(Slot{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "not logged in");
  // Covers a leading space, an inner tab and a trailing space, and a token of 4096 characters, to
  // show that nothing is trimmed or cut.
  const std::string tokens[] = {"", "tok-123", " spaced\ttoken ", std::string(4096, 'k')};
  for (const std::string& held : tokens) {
    Slot slot{held};
    for (int call = 0; call < 2; ++call) {  // the copy leaves the held token in place
      Result<std::string> token = tok(slot);
      ASSERT_TRUE(token.ok()) << token.error();
      EXPECT_EQ(*token, held);
    }
    EXPECT_EQ(slot.held, held);
  }
}

}  // namespace
}  // namespace bm::service
