// Pairing, the session across a restart, and the catalogue, called from the
// page of the real program against the local publisher service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "devserver/dev_server.h"
#include "devserver/routes.h"
#include "devserver/session_routes.h"
#include "launcher_fixture.h"
#include "platform/http.h"
#include "service/test_keyring.h"
#include "service_fixture.h"

namespace bm::e2e {
namespace {

class E2eService : public ServiceTest {
 protected:
  // What the pairing page's "Approve" button sends.
  void approve(const std::string& code) {
    http::Request form = http::Request::post_empty(service_.origin() + devserver::kApprovePath);
    form.body = "code=" + http::form_encode(code);
    form.content_type = "application/x-www-form-urlencoded";
    auto answer = http::send(form);
    ASSERT_TRUE(answer.ok()) << answer.error();
    ASSERT_EQ(answer->status, 200);
  }
};

TEST_F(E2eService, PairRestartRestoreAndLogOut) {
  std::string bearer;
  {
    Launcher app(options());
    ASSERT_OK(app.start());
    Answer a = app.invoke("restore_session");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value.dump(), "false");
    a = app.invoke("get_me");
    EXPECT_EQ(a.error, "not logged in");
    EXPECT_TRUE(service_.requests().empty());

    a = app.invoke("pair_begin");
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(a.value.is_array());
    ASSERT_EQ(a.value.as_array().size(), 2u);
    const std::string code = a.value.as_array()[0].as_string();
    EXPECT_EQ(a.value.as_array()[1].as_string(), service_.origin() + "/?zrk_pair=" + code);
    const std::string check = R"({"code":")" + code + "\"}";

    a = app.invoke("pair_check", check);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value.dump(), "false");
    approve(code);
    a = app.invoke("pair_check", check);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value.dump(), "true");

    a = app.invoke("get_me");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value.dump(),
              R"({"userId":1042,"name":"Demo Member","tier":2,"source":"patreon"})");
    a = app.invoke("get_library", R"({"platform":"pc"})");
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(a.value.is_array());
    ASSERT_FALSE(a.value.as_array().empty());
    const json::Value& first = a.value.as_array()[0];
    EXPECT_EQ(first.as_object()[0].first, "slug");
    EXPECT_EQ(first.as_object().size(), 29u);
    const std::string slug = first.find("slug")->as_string();

    a = app.invoke("get_calendar");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.value.is_array());
    const std::string review = R"({"slug":")" + slug +
                               R"(","version":"0.9.3","rating":5,)"
                               R"("text":"From the window.","perspective":"All Perspectives"})";
    // A service that is down answers with its proxy's HTML page: the status is the text.
    devserver::Scripted down;
    down.status = 503;
    down.body = "<html><body><h1>503 Service Unavailable</h1></body></html>";
    down.content_type = "text/html";
    service_.script(std::string(devserver::kApiPrefix) + "/review", down);
    a = app.invoke("submit_review", review);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "HTTP status server error (503 Service Unavailable) for url (" +
                           service_.origin() + devserver::kApiPrefix + "/review)");
    a = app.invoke("submit_review", review);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.value.is_null());
    a = app.invoke("get_reviews", R"({"slug":")" + slug + "\"}");
    ASSERT_TRUE(a.ok) << a.error;
    // (Numbers reach the test through the page's script, which writes 5.0 as 5.)
    EXPECT_NE(a.value.dump().find(R"("mine":[{"version":"0.9.3","displayVersion":"0.9.3 Beta",)"
                                  R"("rating":5,"reviewText":"From the window.")"),
              std::string::npos)
        << a.value.dump();

    auto log = service_.requests();
    ASSERT_FALSE(log.empty());
    bearer = log.back().headers["authorization"];
    EXPECT_EQ(bearer.rfind("Bearer ", 0), 0u);
  }

  Launcher again(options());
  ASSERT_OK(again.start());
  // The interface restores the sign-in and loads the library on its own first.
  ASSERT_OK(again.wait_until("document.querySelector('.app-shell')"));
  // The page's own first loads may still be arriving on a busy machine: wait until a
  // second goes by without a new request.
  for (size_t seen = SIZE_MAX, polls = 0; seen != service_.requests().size() && polls < 60;
       ++polls) {
    seen = service_.requests().size();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  service_.clear_requests();
  Answer a = again.invoke("restore_session");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), "true");
  // Restoring asks the service nothing (pictures the page paints late may still come).
  for (const auto& r : service_.requests())
    EXPECT_NE(r.path.rfind(devserver::kApiPrefix, 0), 0u) << r.path;
  a = again.invoke("get_me");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(service_.requests().back().headers["authorization"], bearer);

  service_.revoke_token(bearer.substr(7));
  a = again.invoke("get_library", R"({"platform":"pc"})");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error, "HTTP status client error (401 Unauthorized) for url (" +
                         service_.api("/library?platform=pc") + ")");

  a = again.invoke("logout");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(again.invoke("get_me").error, "not logged in");
  a = again.invoke("restore_session");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(), "false");
}

}  // namespace
}  // namespace bm::e2e
