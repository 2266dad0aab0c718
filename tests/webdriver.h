// A small WebDriver client (W3C protocol over HTTP on loopback), enough to
// drive the launcher's window from WebKitWebDriver.
#pragma once

#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace bm::e2e {

class WebDriver {
 public:
  // `base` is the driver's address, "http://127.0.0.1:PORT".
  explicit WebDriver(std::string base) : base_(std::move(base)) {}

  // True once the driver answers its status request.
  bool ready();

  // POST /session; the answer's capabilities.
  Result<json::Value> new_session(const json::Value& capabilities);
  Status delete_session();
  const std::string& session() const { return session_; }

  Status set_script_timeout(int ms);

  // Runs `script` in the page with `args` (a JSON array) and answers its
  // return value; the async form answers what the script passes to its last argument.
  Result<json::Value> execute(const std::string& script, json::Value args = json::Value::array());
  Result<json::Value> execute_async(const std::string& script,
                                    json::Value args = json::Value::array());

  Result<std::string> title();
  Result<std::string> url();
  Status navigate(const std::string& url);
  Result<json::Value> window_rect();  // {x, y, width, height}
  Result<json::Value> set_window_rect(int width, int height);
  Result<std::vector<std::string>> window_handles();

  // One command: "GET"/"POST"/"DELETE", a path under the session or the root.
  Result<json::Value> command(const std::string& method, const std::string& path,
                              const json::Value* body = nullptr);

 private:
  std::string base_;
  std::string session_;
};

}  // namespace bm::e2e
