// Strict UTF-8 decoding (no overlong forms, no surrogates, nothing above
// U+10FFFF), as the archive readers need it.
#pragma once

#include <optional>
#include <string_view>

namespace bm::content {

// Decodes the code point at `pos` and advances `pos` past it; none (and `pos`
// unchanged) on an invalid or truncated sequence.
std::optional<char32_t> next_code_point(std::string_view text, size_t& pos);

bool is_valid_utf8(std::string_view text);

}  // namespace bm::content
