/*
 * Works out an application's per-user folders by taking the first environment value that is an
 * absolute path and appending the identifier. The functions ending in _from hold the order of
 * fallbacks and take the values as arguments; the other two only feed them from getenv. The disk
 * is not touched.
 */
#include "platform/app_data_dir.h"

#include <cstdlib>

namespace bm {
namespace {

// Null, empty and relative values all fail here, so each falls through to the next candidate.
bool absolute(const char* path) { return path && path[0] == '/'; }

// Trailing slashes go, but a lone "/" stays: "/x/data/" and "a" give "/x/data/a", "/" and "a" give
// "/a".
std::string join(std::string base, const std::string& name) {
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base != "/") base += '/';
  return base + name;
}

// The identifier must be a single folder name: with ".." the joined path would name the parent of
// the base folder.
Status check_app_id(const std::string& app_id) {
  if (app_id.empty() || app_id.find('/') != std::string::npos || app_id == "." || app_id == "..")
    return Err("invalid application identifier: \"" + app_id + "\"");
  return Ok();
}

}  // namespace

Result<std::string> app_data_dir_from(const std::string& app_id, const char* xdg_data_home,
                                      const char* home) {
  BM_TRY(check_app_id(app_id));
  if (absolute(xdg_data_home)) return join(xdg_data_home, app_id);
  if (absolute(home)) return join(join(home, ".local/share"), app_id);
  return Err(
      "could not resolve the application data directory: neither XDG_DATA_HOME nor HOME "
      "names an absolute folder");
}

Result<std::string> app_data_dir(const std::string& app_id) {
  return app_data_dir_from(app_id, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

Result<std::string> app_runtime_dir_from(const std::string& app_id, const char* xdg_runtime_dir,
                                         const char* xdg_cache_home, const char* home) {
  BM_TRY(check_app_id(app_id));
  if (absolute(xdg_runtime_dir)) return join(xdg_runtime_dir, app_id);
  if (absolute(xdg_cache_home)) return join(xdg_cache_home, app_id);
  if (absolute(home)) return join(join(home, ".cache"), app_id);
  return Err(
      "could not resolve the runtime folder: neither XDG_RUNTIME_DIR, XDG_CACHE_HOME nor HOME "
      "names an absolute folder");
}

Result<std::string> app_runtime_dir(const std::string& app_id) {
  return app_runtime_dir_from(app_id, std::getenv("XDG_RUNTIME_DIR"), std::getenv("XDG_CACHE_HOME"),
                              std::getenv("HOME"));
}

}  // namespace bm
