/*
 * Picks deep links out of a command line by URI scheme and checks whole lists of URLs, with GLib
 * doing the parsing.
 */
#include "app/deep_links.h"

#include <glib.h>

#include "platform/ascii_case.h"

namespace bm {

std::vector<std::string> deep_link_arguments(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  if (!argv.empty()) out.push_back(argv[0]);
  for (size_t i = 1; i < argv.size(); ++i) {
    // Null for text without a scheme, such as "/tmp/file". The comparison ignores case, so
    // "BrindleMoth:other" counts for "brindlemoth".
    gchar* scheme = g_uri_parse_scheme(argv[i].c_str());
    bool link = false;
    for (const std::string& s : schemes) link = link || (scheme && ascii_iequals(s, scheme));
    g_free(scheme);
    if (link) out.push_back(argv[i]);
  }
  return out;
}

bool readable_deep_links(const std::vector<std::string>& urls) {
  if (urls.empty()) return false;
  for (const std::string& url : urls)
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
  return true;
}

}  // namespace bm
