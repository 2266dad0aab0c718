// A small WebDriver client (W3C protocol over HTTP on loopback), enough to
// drive the launcher's window from WebKitWebDriver.
#pragma once

#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace bm::e2e {

// Keys of the W3C key table, as text for key actions and typing.
namespace key {
inline constexpr char kTab[] = "\xEE\x80\x84";     // U+E004
inline constexpr char kEnter[] = "\xEE\x80\x87";   // U+E007
inline constexpr char kShift[] = "\xEE\x80\x88";   // U+E008
inline constexpr char kEscape[] = "\xEE\x80\x8C";  // U+E00C
inline constexpr char kEnd[] = "\xEE\x80\x90";     // U+E010
inline constexpr char kDown[] = "\xEE\x80\x95";    // U+E015, the down arrow
inline constexpr char kSpace[] = " ";
}  // namespace key

// The key of an element reference in the protocol's answers and arguments.
inline constexpr char kElementKey[] = "element-6066-11e4-a52e-4f735466cecf";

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

  // The first element matching a CSS selector: its WebDriver reference.
  Result<std::string> find_element(const std::string& css);
  // Real input, synthesised by the driver in the window: a click on the
  // element's centre (scrolled into view; refused when something covers it),
  // typing into the element, and a list of input sources' actions.
  Status element_click(const std::string& element);
  Status element_send_keys(const std::string& element, const std::string& text);
  Status perform_actions(json::Value sources);
  Status release_actions();

  // One command: "GET"/"POST"/"DELETE", a path under the session or the root.
  Result<json::Value> command(const std::string& method, const std::string& path,
                              const json::Value* body = nullptr);

 private:
  std::string base_;
  std::string session_;
};

}  // namespace bm::e2e
