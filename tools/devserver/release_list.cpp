/*
 * Turns a tab-separated list into a Release and stops at the first bad line, naming its number in
 * the error. Sizes, hashes and disk paths are taken as written, without opening the files.
 */
#include "release_list.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace devserver {
namespace {

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  // An empty last column yields no field, so "a<TAB>b<TAB>" counts as two and a blank line as
  // none; both are refused below.
  for (std::string field; std::getline(in, field, '\t');) out.push_back(field);
  return out;
}

}  // namespace

std::optional<Release> read_release_list(const std::filesystem::path& list, std::string& error) {
  std::ifstream in(list);
  std::string line;
  if (!in || !std::getline(in, line)) {
    error = "cannot read " + list.string();
    return std::nullopt;
  }
  std::vector<std::string> head = fields_of(line);
  if (head.size() != 4) {
    error = list.string() + ":1: want slug, platform, version and distribution";
    return std::nullopt;
  }
  Release release{head[0], head[1], head[2], head[3], {}, {}};
  for (int number = 2; std::getline(in, line); ++number) {
    std::vector<std::string> f = fields_of(line);
    // Nineteen digits stay below 2^64 (about 1.8 * 10^19), so stoull below cannot overflow.
    if (f.size() != 4 || f[1].empty() || f[1].size() > 19 ||
        f[1].find_first_not_of("0123456789") != std::string::npos) {
      error = list.string() + ":" + std::to_string(number) + ": want path, size, sha256, disk path";
      return std::nullopt;
    }
    ReleaseFile file;
    file.path = f[0];
    file.size = std::stoull(f[1]);
    file.sha256 = f[2];
    file.disk = f[3];
    release.files.push_back(std::move(file));
  }
  return release;
}

}  // namespace devserver
