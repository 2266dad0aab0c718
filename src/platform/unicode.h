// Unicode text operations (ICU).
#pragma once

#include <string>
#include <string_view>

namespace bm {

// Full Unicode lower-casing of UTF-8 text (locale-independent). Invalid
// sequences are kept as U+FFFD.
std::string to_lower(std::string_view utf8);

// `bytes` as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace bm
