/*
 * Sends requests through the project's HTTP client and checks both ends: the Result the caller
 * gets and, where headers matter, what the server logged. HttpTest gives a test a running
 * DevServer with a redirect chain and an echo route. Tests that need exact bytes, a cut body or a
 * silent connection start a RawAnswer instead, because a proper HTTP server would not misbehave on
 * demand. The HttpStatus, HttpAddress and HttpFormEncode tables call pure helpers and open no
 * connection. The service origin and the stall limit live outside the requests, so the tests that
 * change them must not leave the change behind.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "devserver/dev_server.h"
#include "platform/stall_limit_for_test.h"
#include "devserver/raw_answer.h"

namespace bm::http {
namespace {

// Sent as the bearer and then searched for in logged headers and in error texts, so it must not
// occur in a URL or message used here.
constexpr char kSecret[] = "s3cr3t-token";

// gtest builds a new fixture for each test, so the request log starts empty and tests may count
// its entries exactly.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a server that
    // did not start.
    ASSERT_TRUE(server_.start());
    // A path of /hop/N takes N redirects to land: /hop/2 goes to /hop/1, then /hop/0, which
    // answers "landed".
    server_.http().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content("landed", "text/plain");
      } else {
        res.set_redirect("/hop/" + std::to_string(left - 1));
      }
    });
    // The answer is the method, a space and the body, so a GET without a body reads "GET " with
    // the space kept. The redirect tests tell from it what the last hop was sent.
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " " + req.body, "text/plain");
    };
    server_.http().Get("/echo", echo);
    server_.http().Post("/echo", echo);
  }

  std::string url(const std::string& path) const { return server_.origin() + path; }

  devserver::DevServer server_{devserver::Options{}};
};

TEST_F(HttpTest, SendsOnlyTheConventionalHeaders) {
  // The second value mixes a two-byte UTF-8 letter, a slash and the four marks that form encoding
  // leaves alone. The letter becomes %C3%A9 and the slash %2F, while *-._ stay.
  Request get = Request::get(url("/echo"), {{"platform", "a b&c"}, {"k", "é/*-._"}});
  get.bearer = kSecret;
  Result<Response> r = send(get);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->reason, "OK");
  EXPECT_EQ(r->body, "GET ");
  EXPECT_EQ(r->url, url("/echo?platform=a+b%26c&k=%C3%A9%2F*-._"));
  ASSERT_NE(r->header("content-TYPE"), nullptr);
  EXPECT_EQ(*r->header("content-type"), "text/plain");

  // The order of the three sends fixes the log indexes used below: 0 is the GET, 1 the JSON post,
  // 2 the empty post.
  ASSERT_TRUE(send(Request::post_json(url("/echo"), R"({"code":"x"})")).ok());
  ASSERT_TRUE(send(Request::post_empty(url("/echo"))).ok());

  auto log = server_.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].target, "/echo?platform=a+b%26c&k=%C3%A9%2F*-._");
  EXPECT_EQ(log[0].headers["accept"], "*/*");
  EXPECT_EQ(log[0].headers["authorization"], std::string("Bearer ") + kSecret);
  for (const auto& req : log) {
    // Absence is checked with count, since indexing would give an empty value for a missing header
    // and could not tell it from one sent empty.
    EXPECT_EQ(req.headers.count("user-agent"), 0u);
    EXPECT_EQ(req.headers.count("accept-encoding"), 0u);
    EXPECT_EQ(req.headers.count("cookie"), 0u);
    EXPECT_EQ(req.headers.count("expect"), 0u);
  }
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].headers["content-type"], "application/json");
  EXPECT_EQ(log[1].body, R"({"code":"x"})");
  // Only the first request carried a bearer, so this also shows that a token does not leak from
  // one send into the next.
  EXPECT_EQ(log[1].headers.count("authorization"), 0u);
  EXPECT_EQ(log[2].method, "POST");
  // libcurl adds a form content type to a POST by default, so an empty post has to suppress it.
  EXPECT_EQ(log[2].headers.count("content-type"), 0u);
  EXPECT_EQ(log[2].body, "");
}

TEST_F(HttpTest, FollowsTenRedirectsButNotEleven) {
  Result<Response> ten = send(Request::get(url("/hop/10")));
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(ten->body, "landed");
  // The response names the URL that finally answered, not the one asked for.
  EXPECT_EQ(ten->url, url("/hop/0"));

  Result<Response> eleven = send(Request::get(url("/hop/11")));
  ASSERT_FALSE(eleven.ok());
  // The chain from /hop/11 uses its ten redirects to reach /hop/1. That hop's answer asks for the
  // eleventh, so the error names /hop/1 and not the start or the target.
  EXPECT_EQ(eleven.error(), "error following redirect for url (" + url("/hop/1") + ")");
}

TEST_F(HttpTest, RedirectMethodRules) {
  struct Case {
    int status;
    const char* answer;
  };
  // The first three statuses turn the POST into a GET and drop its body, so the echo is "GET ".
  // 307 and 308 must repeat method and body, giving "POST {}".
  const Case cases[] = {
      {301, "GET "}, {302, "GET "}, {303, "GET "}, {307, "POST {}"}, {308, "POST {}"}};
  for (const Case& c : cases) {
    std::string path = "/redirect-" + std::to_string(c.status);
    // The handler keeps a reference to an element of `cases`, not to a loop copy, and its path is
    // requested only while that array lives.
    server_.http().Post(path, [&c](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/echo", c.status);
    });
    Result<Response> r = send(Request::post_json(url(path), "{}"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body, c.answer) << c.status;
  }
}

TEST_F(HttpTest, CredentialsStayWithTheirHost) {
  devserver::Options other_host;
  // A second loopback host: plain http to it is still allowed, so the only thing that changes on
  // the redirect is the host.
  other_host.host = "127.0.0.2";
  devserver::DevServer other(other_host);
  other.http().Get("/landed", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(other.start());
  devserver::DevServer other_port{devserver::Options{}};
  other_port.http().Get("/landed", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/echo");  // back on the same host: still without credentials
  });
  other_port.http().Get("/echo", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(other_port.start());

  // One route serves both trips: the `port` parameter picks the server that differs by port alone,
  // and without it the redirect goes to the other host. The handler refers to locals of this test,
  // so it may be asked only here.
  server_.http().Get("/away", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect((req.has_param("port") ? other_port.origin() : other.origin()) + "/landed");
  });
  server_.http().Get(
      "/near", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });

  // "/near" must stay last, because the check on server_ looks at the final entry of its log.
  for (const char* path : {"/away", "/away?port=1", "/near"}) {
    Request r = Request::get(url(path));
    r.bearer = kSecret;
    // The caller's own Cookie header counts as a credential and must be dropped with the bearer,
    // while the neutral X-Kept has to survive the change of host.
    r.headers = {{"Cookie", "a=b"}, {"X-Kept", "1"}};
    Result<Response> answer = send(r);
    ASSERT_TRUE(answer.ok()) << path << ": " << answer.error();
  }
  auto far = other.requests();
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0].headers.count("authorization"), 0u);
  EXPECT_EQ(far[0].headers.count("cookie"), 0u);
  EXPECT_EQ(far[0].headers["x-kept"], "1");
  auto port_log = other_port.requests();
  ASSERT_EQ(port_log.size(), 2u);
  // Covers two steps: the move to another port drops the token, and the following redirect within
  // that server does not bring it back, though its host and port did not change.
  for (const auto& req : port_log) EXPECT_EQ(req.headers.count("authorization"), 0u);
  auto near = server_.requests();
  ASSERT_EQ(near.back().path, "/echo");
  // The counterpart: a redirect that stays on the same host and port keeps the token.
  EXPECT_EQ(near.back().headers["authorization"], std::string("Bearer ") + kSecret);
}

TEST_F(HttpTest, ReasonPhraseIsTheServersOwn) {
  // Raw bytes are needed here because the phrase is not the standard one for 401.
  devserver::RawAnswer raw("HTTP/1.1 401 Token expired\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(raw.start());
  Result<Response> r = send(Request::get(raw.origin() + "/me"));
  // A 401 is a successful send: without a check passed in, the status is left to the caller, who
  // can turn it into an error with error_for_status.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->reason, "Token expired");
  EXPECT_EQ(r->body, "{}");
  Status s = error_for_status(*r);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "HTTP status client error (401 Token expired) for url (" + raw.origin() + "/me)");
}

TEST(HttpStatus, StatusPartAndFailureTexts) {
  struct Case {
    int status;
    const char* reason;
    const char* error;  // null: passes
  };
  // The edges are 399 and 600, which pass, and 400 to 599, which fail, with "client" giving way to
  // "server" at 500. A phrase that was sent is kept letter for letter, even in lower case. An
  // empty one is filled from the standard names, or with a placeholder for a code that has none,
  // such as 499.
  const Case cases[] = {
      {200, "OK", nullptr},
      {204, "", nullptr},
      {399, "", nullptr},
      {600, "", nullptr},
      {400, "", "HTTP status client error (400 Bad Request) for url (u)"},
      {401, "Unauthorized", "HTTP status client error (401 Unauthorized) for url (u)"},
      {401, "unauthorized", "HTTP status client error (401 unauthorized) for url (u)"},
      {403, "", "HTTP status client error (403 Forbidden) for url (u)"},
      {499, "", "HTTP status client error (499 <unknown status code>) for url (u)"},
      {499, "Client Closed", "HTTP status client error (499 Client Closed) for url (u)"},
      {500, "", "HTTP status server error (500 Internal Server Error) for url (u)"},
      {503, "Service Unavailable",
       "HTTP status server error (503 Service Unavailable) for url (u)"},
      {599, "", "HTTP status server error (599 <unknown status code>) for url (u)"},
  };
  for (const Case& c : cases) {
    Response r;
    r.status = c.status;
    r.reason = c.reason;
    r.url = "u";
    Status s = error_for_status(r);
    if (!c.error) {
      EXPECT_TRUE(s.ok()) << c.status;
    } else {
      ASSERT_FALSE(s.ok()) << c.status;
      EXPECT_EQ(s.error(), c.error);
    }
  }
}

TEST_F(HttpTest, FailureTextsNeverHoldTheToken) {
  // Promises 100 bytes and delivers 5, so the head succeeds and the failure falls in the body.
  devserver::RawAnswer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
  devserver::RawAnswer silent("");
  ASSERT_TRUE(cut.start());
  ASSERT_TRUE(silent.start());
  int closed_port = 0;
  {
    // The inner scope ends this peer after its port number is noted, which leaves a port where a
    // connection should find nobody listening.
    devserver::RawAnswer gone("");
    ASSERT_TRUE(gone.start());
    closed_port = gone.port();
  }
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port) + "/x?a=1";
  struct Case {
    std::string url;
    std::string token;
    std::string error;
  };
  // The rows fail at different stages: connecting, waiting for a head, reading the body, building
  // the request and checking the address. The row with a newline after the token matters most for
  // the last check, since there the token itself is what is wrong and the text still must not
  // quote it.
  const Case cases[] = {
      {closed, kSecret, "error sending request for url (" + closed + ")"},
      {silent.origin() + "/x", kSecret,
       "error sending request for url (" + silent.origin() + "/x)"},
      {cut.origin() + "/x", kSecret, "error decoding response body"},
      {"no scheme", kSecret, "builder error"},
      {"ftp://127.0.0.1/x", kSecret, "builder error"},
      {url("/echo"), std::string(kSecret) + "\n", "builder error"},
      {"http://192.0.2.1/x", kSecret,
       "insecure address refused (only https, or http to a loopback host): http://192.0.2.1/x"},
  };
  for (const Case& c : cases) {
    Request r = Request::get(c.url);
    r.bearer = c.token;
    Result<Response> answer = send(r);
    ASSERT_FALSE(answer.ok()) << c.url;
    EXPECT_EQ(answer.error(), c.error) << c.url;
    EXPECT_EQ(answer.error().find(kSecret), std::string::npos);
  }
}

TEST_F(HttpTest, RefusesARedirectToPlainHttpElsewhere) {
  server_.http().Get("/leave", [](const httplib::Request&, httplib::Response& res) {
    // The first address is allowed, so the refusal can only come from checking the redirect's
    // target by the same rule.
    res.set_redirect("http://192.0.2.1/steal");
  });
  Result<Response> r = send(Request::get(url("/leave")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "insecure address refused (only https, or http to a loopback host): "
            "http://192.0.2.1/steal");
}

TEST_F(HttpTest, StreamsTheBodyAndStopsWhenAskedTo) {
  // Far larger than the 16 KiB libcurl hands over at a time by default, so the body arrives in
  // several chunks and the sink has to append.
  const std::string big(300000, 'x');
  server_.http().Get("/big", [&big](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  std::string got;
  int head_status = 0;
  Result<Response> r = Client().stream(
      Request::get(url("/big")),
      [&](const Response& head) {
        head_status = head.status;
        return Ok();
      },
      [&](std::string_view chunk) {
        got.append(chunk);
        return Ok();
      });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(got, big);
  // The chunks went to the sink, so the response keeps no second copy of the body.
  EXPECT_TRUE(r->body.empty());

  // The head callback may be null. An error from the chunk callback ends the transfer and comes
  // back unchanged, not wrapped in a transport error.
  Result<Response> stopped =
      Client().stream(Request::get(url("/big")), nullptr,
                      [](std::string_view) -> Status { return Err("cancelled"); });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "cancelled");

  bool chunk_seen = false;
  Result<Response> refused = Client().stream(
      Request::get(url("/big")), [](const Response&) -> Status { return Err("no thanks"); },
      [&](std::string_view) {
        chunk_seen = true;
        return Ok();
      });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no thanks");
  // Refusing at the head must prevent any body byte from reaching the sink.
  EXPECT_FALSE(chunk_seen);
}

// The service's streamed answers (bodies larger than its memory) carry exactly
// the bytes asked for, with a length or chunked.
TEST_F(HttpTest, AStreamedAnswerIsItsPieceRepeatedToTheByte) {
  const uint64_t size = (64u << 10) * 3 + 7;  // not a whole number of blocks or pieces
  std::string want;
  while (want.size() < size) want += "0,12";
  // The size is 3 * 65536 + 7 = 196615, which leaves 3 over when divided by the 4-byte piece, so
  // the expected text ends in "0,1" and a server that sends whole pieces only would fail.
  want.resize(size);
  for (bool chunked : {false, true}) {
    devserver::Scripted answer;
    answer.body = "0,12";
    answer.stream_bytes = size;
    answer.chunked = chunked;
    server_.script("/streamed", answer);
    Result<Response> r = send(Request::get(url("/streamed")));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body.size(), want.size()) << chunked;
    // Compared outside EXPECT_EQ so that a mismatch does not print two texts of nearly 200 KB.
    EXPECT_TRUE(r->body == want) << chunked;
    const std::string* length = r->header("content-length");
    // A body is framed by a length or by chunks, not both, so each round expects one header and
    // the absence of the other.
    EXPECT_EQ(length ? *length : "", chunked ? "" : std::to_string(size));
    const std::string* coding = r->header("transfer-encoding");
    EXPECT_EQ(coding ? *coding : "", chunked ? "chunked" : "");
  }
}

TEST_F(HttpTest, PooledClientServesManyThreads) {
  // One client is shared by reference, so the threads must be joined before it goes out of scope.
  Client pooled = Client::pooled();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Four threads with five requests make the 20 expected below, and the redirect in each makes
      // a request take two hops on the shared client.
      for (int i = 0; i < 5; ++i)
        if (pooled.send(Request::get(url("/hop/1"))).ok()) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 20);
}

// Sets `flag` once `peer` has read a request head: the request is then
// waiting on the peer, whatever it does next.
std::thread cancel_once_asked(const devserver::RawAnswer& peer, std::atomic<bool>& flag) {
  // The thread holds references to both arguments, so the caller has to join it while they live.
  // It polls until a head has come in, hence it is of use only with a request that is really sent.
  return std::thread([&peer, &flag] {
    while (peer.heads().empty()) std::this_thread::yield();
    flag = true;
  });
}

TEST(HttpPeer, CancelEndsARequestWhateverThePeerDoes) {
  // The first peer leaves the client waiting for a head, the second inside a body with 2 of 10
  // bytes sent, so both waits must notice the flag.
  const std::pair<const char*, std::string> peers[] = {
      {"silent", ""},
      {"head only", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab"},
  };
  for (const auto& [name, bytes] : peers) {
    devserver::RawAnswer peer(bytes);
    // Holding the connection open means the peer does not end the transfer itself.
    peer.then(devserver::RawAnswer::After::kHold);
    ASSERT_TRUE(peer.start());
    std::atomic<bool> cancel{false};
    Request r = Request::get(peer.origin() + "/x");
    r.cancel = &cancel;
    // Started before the send, which blocks this thread until the flag is seen.
    std::thread canceller = cancel_once_asked(peer, cancel);
    Result<Response> answer = send(r);
    // Joined before the assertion: ASSERT returns from the test on failure, and destroying a
    // thread that is still joinable ends the process.
    canceller.join();
    ASSERT_FALSE(answer.ok()) << name;
    EXPECT_EQ(answer.error(), "cancelled") << name;
  }
}

TEST(HttpPeer, AFailingStatusIsJudgedBeforeItsBody) {
  // Only 4 of the promised 100 body bytes are sent. Waiting for the rest would end in a body error
  // when the peer closes, or a stall when it holds.
  const std::string head = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 100\r\n\r\n{\"a\"";
  for (auto after : {devserver::RawAnswer::After::kClose, devserver::RawAnswer::After::kHold}) {
    devserver::RawAnswer peer(head);
    peer.then(after);
    ASSERT_TRUE(peer.start());
    // The check given to send runs on the head, so its error wins over whatever happens to the
    // body afterwards.
    Result<Response> answer = send(Request::get(peer.origin() + "/me"), &error_for_status);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(),
              "HTTP status client error (401 Unauthorized) for url (" + peer.origin() + "/me)");
  }
}

TEST(HttpPeer, ASilentPeerFailsAfterTheStallLimitAMovingOneNever) {
  // Shortens the limit for this test, and its 1000 ms are the "1 s" in the expected text. The
  // limit is read when a transfer is judged, so it must be in place before the sends.
  StallLimitForTest limit(std::chrono::milliseconds(1000));
  using After = devserver::RawAnswer::After;
  struct Case {
    const char* name;
    std::string bytes;
    After after;
    std::string tail;
    bool stalls;
  };
  const Case cases[] = {
      {"accepts and sends nothing", "", After::kHold, "", true},
      {"head, then nothing", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", After::kHold, "",
       true},
      {"half a head", "HTTP/1.1 200 OK\r\nContent-Le", After::kHold, "", true},
      {"body, then nothing", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab", After::kHold, "",
       true},
      // Slower in all than the limit, but never silent for as long.
      {"drips", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", After::kDrip, "abcdefghijkl",
       false},
  };
  for (const Case& c : cases) {
    devserver::RawAnswer peer(c.bytes);
    // For the dripping peer, twelve bytes at 100 ms each take about 1.2 s, past the limit in
    // total, while a single gap stays far below it.
    peer.then(c.after, c.tail, 100);
    ASSERT_TRUE(peer.start());
    const std::string url = peer.origin() + "/x";
    Result<Response> answer = send(Request::get(url));
    if (!c.stalls) {
      ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error();
      EXPECT_EQ(answer->body, c.tail);
      continue;
    }
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error(), "transfer stalled for url (" + url + "): received nothing for 1 s")
        << c.name;
  }
}

TEST(HttpAddress, OnlyHttpsOrLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // Scheme and host are compared without regard to case, and the whole 127 block counts as
  // loopback. The refused hosts that merely begin like a loopback name show that the host must
  // match as a whole and not by prefix.
  const Case cases[] = {
      {"https://brindlemoth.example/x", true},
      {"HTTPS://Brindlemoth.Example", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.9.8.7/", true},
      {"http://localhost:1/", true},
      {"http://LOCALHOST/", true},
      {"http://[::1]:9/", true},
      {"http://brindlemoth.example/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://localhost.example.com/", false},
      {"http://128.0.0.1/", false},
      {"http://[::2]/", false},
      {"ftp://127.0.0.1/", false},
      {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(allowed_address(c.url), c.allowed) << c.url;
}

TEST(HttpAddress, PlainHttpOnlyWhenTheServiceItselfIsLoopbackHttp) {
  struct Case {
    const char* origin;
    bool plain_loopback;
  };
  const Case cases[] = {
      {"https://brindlemoth.example", false},
      {"http://brindlemoth.example", false},
      {"http://127.0.0.1:8080", true},
      {"http://[::1]:9", true},
      {"not an origin", false},
  };
  // The answer for plain http depends on the service's own origin as well as on the URL, while
  // https passes under each of these origins.
  for (const Case& c : cases) {
    set_service_origin(c.origin);
    EXPECT_EQ(allowed_address("http://127.0.0.1:9/file"), c.plain_loopback) << c.origin;
    EXPECT_TRUE(allowed_address("https://cdn.example/file")) << c.origin;
  }
  // The origin outlives this test, and the other tests speak plain http to loopback, so it has to
  // end as a loopback http origin.
  set_service_origin("http://127.0.0.1");
}

TEST(HttpFormEncode, FormEncodingTable) {
  // Form rules differ from ordinary URL escaping: a space becomes a plus, the tilde is escaped and
  // the star is not. Bytes are escaped singly with upper-case hex, so one accented letter gives
  // two escapes.
  EXPECT_EQ(form_encode("a b&c"), "a+b%26c");
  EXPECT_EQ(form_encode("AZaz09*-._"), "AZaz09*-._");
  EXPECT_EQ(form_encode("~/?=+%"), "%7E%2F%3F%3D%2B%25");
  EXPECT_EQ(form_encode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(form_encode(""), "");
}

}  // namespace
}  // namespace bm::http
