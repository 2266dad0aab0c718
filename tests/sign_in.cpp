/*
 * Signs the program under test in without a browser: the program hands out a pairing code, a
 * direct HTTP post approves it at the service, and the program then checks the code. Separately, a
 * shell script can be registered as the desktop's web browser inside the test's home, so that
 * opened links are logged.
 */
#include "sign_in.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "devserver/session_routes.h"
#include "platform/http.h"

namespace bm::e2e {
namespace {

void write_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

}  // namespace

void register_stand_in_browser(const Launcher& app, const std::string& log,
                               const std::string& then) {
  const std::string script = app.home() + "/stand-in-browser";
  // Appends its first argument, the link, to `log` as one line, then runs `then` as further shell
  // text. `log` sits in single quotes, so it must not contain one.
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\n" + then);
  // A newly written file has no execute bit, and `Exec=` runs the script directly.
  chmod(script.c_str(), 0755);
  write_file(app.data_home() + "/applications/bm-stand-in-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Stand-in browser\nNoDisplay=true\n"
             "Exec=" +
                 script +
                 " %u\n"
                 "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  write_file(app.home() + "/.config/mimeapps.list",
             "[Default Applications]\n"
             "x-scheme-handler/http=bm-stand-in-browser.desktop\n"
             "x-scheme-handler/https=bm-stand-in-browser.desktop\n");
}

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
  // Approval must come first, as this asks only once. The code is spliced in unescaped: AB12 gives
  // {"code":"AB12"}.
  a = app.invoke("pair_check", R"({"code":")" + code + "\"}");
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_EQ(a.value.dump(), "true");
}

void sign_in_and_reload(Launcher& app, const std::string& service_origin) {
  // A fatal assertion leaves only the function it is in, so this stops the reload after a failed
  // sign-in.
  ASSERT_NO_FATAL_FAILURE(sign_in(app, service_origin));
  auto reloaded = app.script("location.reload(); return true;");
  ASSERT_TRUE(reloaded.ok()) << reloaded.error();
}

}  // namespace bm::e2e
