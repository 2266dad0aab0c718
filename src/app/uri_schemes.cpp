/*
 * Serves the window's two custom schemes to WebKit. Each handler turns the request's address into
 * a status, headers and a body, then passes them to `finish`, which builds the response and
 * completes the request. Both do so within the callback that delivered the request.
 */
#include "app/uri_schemes.h"

#include <string>

#include "app/asset_lookup.h"
#include "app/sprite_scheme.h"
#include "platform/ascii_case.h"

namespace bm {
namespace {

// Finishes `request` with an explicit status and headers: only headers set
// this way reach the page's fetch.
void finish(WebKitURISchemeRequest* request, int status, const char* reason,
            const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
  // The body moves to the heap because WebKit may read the stream after this function returns. The
  // GBytes owns it from here and deletes it with its last reference, so the bytes are not copied
  // again.
  auto* bytes = new std::string(std::move(body));
  GBytes* data = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(h, name.c_str(), value.c_str());
    if (ascii_iequals(name, "content-type"))
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes `h`
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only this function's own references; `h` is not among them, having been handed over
  // above.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// The request address without "scheme://host".
std::string target_of(const char* uri) {
  std::string s = uri ? uri : "";
  size_t scheme_end = s.find("://");
  if (scheme_end == std::string::npos) return s;
  size_t path = s.find_first_of("/?#", scheme_end + 3);
  return path == std::string::npos ? std::string() : s.substr(path);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  AssetAnswer a =
      lookup_asset(target_of(webkit_uri_scheme_request_get_uri(request)), embedded_assets());
  finish(request, a.status, a.status == 200 ? "OK" : "Internal Server Error",
         {{"Content-Type", a.content_type}}, std::move(a.body));
}

void on_sprite_request(WebKitURISchemeRequest* request, gpointer data) {
  SpriteAnswer a =
      answer_sprite_address(webkit_uri_scheme_request_get_uri(request), *static_cast<Shell*>(data));
  finish(request, a.status, a.status == 200 ? "OK" : "Not Found", a.headers, std::move(a.body));
}

}  // namespace

void register_uri_schemes(WebKitWebContext* context, Shell& shell) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, on_app_request, nullptr, nullptr);
  // The handler gets `shell` back as a raw pointer with no destroy callback, so it must outlive
  // every sprite request.
  webkit_web_context_register_uri_scheme(context, kSpriteScheme, on_sprite_request, &shell,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {kAppScheme, kSpriteScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace bm
