/*
 * Builds the path component by component from a copy of the text with backslashes turned into
 * slashes, and answers none at the first refused component, never a partial path.
 */
#include "platform/safe_path.h"

#include <string>

namespace bm {

std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                               std::string_view rel) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(rel);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // Checked after the conversion, so a leading backslash is refused too.
  if (text.front() == '/') return std::nullopt;

  std::filesystem::path out = base;
  bool first = true;
  size_t start = 0;
  // "a/b/" gives "a", "b" and, with start equal to the size, an empty part that is skipped.
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string_view part(text.data() + start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    const bool at_start = first;
    first = false;
    if (part == "..") return std::nullopt;
    if (part == ".") {
      if (at_start) return std::nullopt;
      continue;
    }
    out /= std::filesystem::path(std::string(part));
  }
  return out;
}

}  // namespace bm
