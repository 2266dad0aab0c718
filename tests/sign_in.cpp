#include "sign_in.h"

#include <gtest/gtest.h>

#include "platform/http.h"
#include "devserver/session_routes.h"

namespace bm::e2e {

void sign_in(Launcher& app, const std::string& service_origin) {
  // The page restores the session by itself at start; pairing under it while that
  // runs would race its answer (it may sign out and reload the page).
  ASSERT_TRUE(app.wait_until("document.querySelector('.login, .app-shell, .loader')").ok());
  Answer a = app.invoke("pair_begin");
  ASSERT_TRUE(a.ok) << a.error;
  const std::string code = a.value.as_array().at(0).as_string();
  http::Request approve = http::Request::post_empty(service_origin + devserver::kApprovePath);
  approve.body = "code=" + http::form_encode(code);
  approve.content_type = "application/x-www-form-urlencoded";
  ASSERT_TRUE(http::send(approve).ok());
  a = app.invoke("pair_check", R"({"code":")" + code + "\"}");
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_EQ(a.value.dump(), "true");
}

void sign_in_and_reload(Launcher& app, const std::string& service_origin) {
  ASSERT_NO_FATAL_FAILURE(sign_in(app, service_origin));
  auto reloaded = app.script("location.reload(); return true;");
  ASSERT_TRUE(reloaded.ok()) << reloaded.error();
}

}  // namespace bm::e2e
