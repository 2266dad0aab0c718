/*
 * Publishes launcher builds from a folder on disk and can sign a build with the minisign tool. One
 * route describes the current version and the other serves the build that its address points to.
 * Both read the folder anew on each request, so changing the files publishes a release without a
 * restart.
 */
#include "update_routes.h"

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "service/update/signed_release.h"

extern char** environ;

namespace devserver {
namespace {

namespace fs = std::filesystem;

// Tells a file that cannot be opened (nullopt) from an empty one (an empty string); the callers
// below rely on that to decide whether something is published.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Turns each 3 bytes into a 24-bit number and that into four 6-bit digits: "Man" gives "TWFu". One
// or two bytes left over are padded, so "Ma" gives "TWE=" and "M" gives "TQ==".
std::string base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the uint8_t casts a byte from 0x80 up could be negative and its sign bits would
    // spill over the others.
    uint32_t n = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  if (size_t left = bytes.size() - i; left > 0) {
    uint32_t n = uint8_t(bytes[i]) << 16 | (left == 2 ? uint8_t(bytes[i + 1]) << 8 : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += left == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Drops the line end that an editor or `echo` leaves in the version file; leading spaces stay.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

// Blocks until minisign ends. The tool is looked up in PATH, and a missing one gives false like a
// failed run.
bool sign_launcher_build(const fs::path& build, const fs::path& secret_key,
                         const std::string& version, const std::string& target) {
  std::string comment = bm::service::update::signed_release_comment({version, target});
  std::vector<std::string> args = {
      "minisign", "-S", "-s", secret_key.string(), "-m", build.string(), "-t", comment, "-q"};
  // The pointers refer to the strings in `args`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "minisign", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void add_update_routes(DevServer& server) {
  const fs::path folder = server.options().data_dir / "launcher";
  // Used for both the route and the address in the document, so the two cannot drift apart.
  const std::string download_path = std::string("/downloads/launcher/") + kLauncherTarget;

  server.http().Get(
      std::string(kApiPrefix) + "/launcher/latest",
      [&server, folder, download_path](const httplib::Request&, httplib::Response& res) {
        std::optional<std::string> version = read_file(folder / "version");
        if (!version) {
          res.status = 204;
          return;
        }
        const std::string url = server.origin() + download_path;
        nlohmann::ordered_json entry = {{"url", url}};
        // Without a signature file the entry simply has no "signature" field. Otherwise the whole
        // file, comments included, is encoded, which keeps its line breaks out of the JSON string.
        if (auto sig = read_file(folder / (std::string(kLauncherTarget) + ".minisig")))
          entry["signature"] = base64(*sig);
        nlohmann::ordered_json doc = {{"version", trimmed(*version)},
                                      {"notes", read_file(folder / "notes").value_or("")},
                                      {"pub_date", "2024-01-01T00:00:00Z"},
                                      {"portable", {{kLauncherTarget, url}}},
                                      {"platforms", {{kLauncherTarget, entry}}}};
        res.set_content(doc.dump(), "application/json");
      });

  server.http().Get(download_path, [folder](const httplib::Request&, httplib::Response& res) {
    // A version may be announced before its build is there; the document then still answers, but
    // this address gives 404.
    std::optional<std::string> build = read_file(folder / kLauncherTarget);
    if (!build) {
      res.status = 404;
      return;
    }
    res.set_content(*build, "application/octet-stream");
  });
}

}  // namespace devserver
