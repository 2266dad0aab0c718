/*
 * Turns WebDriver calls into JSON requests over HTTP with libcurl and their answers into Results.
 * The calls that talk to the driver all go through command(), which has http() do the transfer,
 * unwraps the answer's "value" and makes an error of any status but 200. new_session() keeps the
 * session id from which the other paths are built, so it has to succeed before any call on a
 * window, an element or a script. delete_session() forgets the id again.
 */
#include "webdriver.h"

#include <curl/curl.h>

namespace bm::e2e {
namespace {

// libcurl hands over the body in pieces of any size, so each is appended. Returning anything but
// the full byte count would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// One handle per thread, so that its connection to the driver is kept and used
// again: the driver never closes its side of a connection the client closed, and
// a long wait of polls, one connection each, runs out of its descriptors (1,024
// for a plain user).
CURL* thread_handle() {
  struct Handle {
    CURL* curl = curl_easy_init();
    ~Handle() { curl_easy_cleanup(curl); }
  };
  thread_local Handle handle;
  // The reset drops the options of the last request but keeps the open connection. Without it, a
  // GET after a POST would still carry the old body pointer, whose string is gone by then.
  curl_easy_reset(handle.curl);
  return handle.curl;
}

// Errs only when the transfer itself fails. An HTTP error status comes back as an ordinary answer,
// because the driver explains its errors in the body and command() needs to read it.
Result<HttpAnswer> http(const std::string& method, const std::string& url,
                        const std::string* body) {
  CURL* curl = thread_handle();
  if (!curl) return Err("curl_easy_init failed");
  HttpAnswer answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // This replaces only the verb. Whether a body is sent depends on POSTFIELDS below, so a DELETE
  // goes out without one.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  // "*" matches every host, so a proxy named in the environment can't divert requests meant for
  // loopback.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Seconds for the whole transfer. It also bounds a script's run: a script timeout above 300,000
  // ms can't take effect, since the request gives up first.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 300L);
  if (body) {
    // libcurl keeps this pointer and doesn't copy the text, so `body` must stay alive and
    // unchanged until curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  // The list must outlive the transfer. Freeing it before the result is checked covers the failing
  // path too.
  curl_slist_free_all(headers);
  if (rc != CURLE_OK)
    return Err(std::string("webdriver request failed: ") + curl_easy_strerror(rc));
  return answer;
}

Result<std::string> text_of(Result<json::Value> v) {
  if (!v.ok()) return std::move(v).take_error();
  if (!v->is_string()) return Err("expected a text, got " + v->dump());
  return v->as_string();
}

}  // namespace

// For example, status 404 with {"value": {"error": "no such element", "message": "m"}} on POST
// /session/S/element becomes the error "webdriver POST /session/S/element: no such element: m".
Result<json::Value> WebDriver::command(const std::string& method, const std::string& path,
                                       const json::Value* body) {
  std::string text = body ? body->dump() : std::string();
  BM_ASSIGN_OR_RETURN(HttpAnswer answer, http(method, base_ + path, body ? &text : nullptr));
  Result<json::Value> parsed = json::parse(answer.body);
  // An answer that isn't JSON is an error whatever its status. The raw body goes into the message,
  // as there is no "value" to quote.
  if (!parsed.ok())
    return Err("webdriver " + method + " " + path + " answered " + std::to_string(answer.status) +
               ": " + answer.body);
  const json::Value* value = parsed->find("value");
  json::Value out = value ? *value : json::Value();
  if (answer.status != 200) {
    const json::Value* error = out.find("error");
    const json::Value* message = out.find("message");
    return Err("webdriver " + method + " " + path + ": " +
               (error && error->is_string() ? error->as_string() : std::string("error")) + ": " +
               (message && message->is_string() ? message->as_string() : out.dump()));
  }
  return out;
}

// A refused connection, an unreadable answer and an error status all give false, so this can be
// polled while the driver starts.
bool WebDriver::ready() { return command("GET", "/status").ok(); }

Result<json::Value> WebDriver::new_session(const json::Value& capabilities) {
  json::Value body = json::Value::object();
  body.add("capabilities", capabilities);
  BM_ASSIGN_OR_RETURN(json::Value v, command("POST", "/session", &body));
  const json::Value* id = v.find("sessionId");
  if (!id || !id->is_string()) return Err("no session id in " + v.dump());
  // Set only once an id has been found, so a failed attempt leaves the earlier value in place.
  session_ = id->as_string();
  const json::Value* caps = v.find("capabilities");
  return caps ? *caps : json::Value();
}

Status WebDriver::delete_session() {
  if (session_.empty()) return Ok();
  Result<json::Value> r = command("DELETE", "/session/" + session_);
  // Cleared before the result is looked at: after a failed delete, a second call answers Ok and
  // sends nothing.
  session_.clear();
  if (!r.ok()) return std::move(r).take_error();
  return Ok();
}

Status WebDriver::set_script_timeout(int ms) {
  json::Value body = json::Value::object();
  body.add("script", ms);
  BM_TRY(command("POST", "/session/" + session_ + "/timeouts", &body));
  return Ok();
}

Result<json::Value> WebDriver::execute(const std::string& script, json::Value args) {
  json::Value body = json::Value::object();
  body.add("script", script);
  body.add("args", std::move(args));
  return command("POST", "/session/" + session_ + "/execute/sync", &body);
}

// The driver appends a callback to `args`, and the request stays open until the script calls it or
// the script timeout runs out.
Result<json::Value> WebDriver::execute_async(const std::string& script, json::Value args) {
  json::Value body = json::Value::object();
  body.add("script", script);
  body.add("args", std::move(args));
  return command("POST", "/session/" + session_ + "/execute/async", &body);
}

Result<std::string> WebDriver::title() {
  return text_of(command("GET", "/session/" + session_ + "/title"));
}

Result<std::string> WebDriver::url() {
  return text_of(command("GET", "/session/" + session_ + "/url"));
}

Status WebDriver::navigate(const std::string& url) {
  json::Value body = json::Value::object();
  body.add("url", url);
  BM_TRY(command("POST", "/session/" + session_ + "/url", &body));
  return Ok();
}

Result<json::Value> WebDriver::window_rect() {
  return command("GET", "/session/" + session_ + "/window/rect");
}

Result<json::Value> WebDriver::set_window_rect(int width, int height) {
  json::Value body = json::Value::object();
  body.add("width", width);
  body.add("height", height);
  return command("POST", "/session/" + session_ + "/window/rect", &body);
}

// A selector that matches nothing comes back as the driver's error through command(), not as an
// empty reference.
Result<std::string> WebDriver::find_element(const std::string& css) {
  json::Value body = json::Value::object();
  body.add("using", "css selector");
  body.add("value", css);
  BM_ASSIGN_OR_RETURN(json::Value v, command("POST", "/session/" + session_ + "/element", &body));
  const json::Value* id = v.find(kElementKey);
  if (!id || !id->is_string()) return Err("no element reference in " + v.dump());
  return id->as_string();
}

Status WebDriver::element_click(const std::string& element) {
  // The protocol wants a JSON object as the body of each POST, even where there is nothing to say,
  // so an empty one is sent.
  json::Value body = json::Value::object();
  BM_TRY(command("POST", "/session/" + session_ + "/element/" + element + "/click", &body));
  return Ok();
}

Status WebDriver::element_send_keys(const std::string& element, const std::string& text) {
  json::Value body = json::Value::object();
  body.add("text", text);
  BM_TRY(command("POST", "/session/" + session_ + "/element/" + element + "/value", &body));
  return Ok();
}

// Keys and buttons left down by `sources` stay down for later calls, until another action lifts
// them or release_actions() does.
Status WebDriver::perform_actions(json::Value sources) {
  json::Value body = json::Value::object();
  body.add("actions", std::move(sources));
  BM_TRY(command("POST", "/session/" + session_ + "/actions", &body));
  return Ok();
}

Status WebDriver::release_actions() {
  BM_TRY(command("DELETE", "/session/" + session_ + "/actions"));
  return Ok();
}

Result<std::vector<std::string>> WebDriver::window_handles() {
  BM_ASSIGN_OR_RETURN(json::Value v, command("GET", "/session/" + session_ + "/window/handles"));
  return json::read_list<std::string>(v, json::read_text);
}

}  // namespace bm::e2e
