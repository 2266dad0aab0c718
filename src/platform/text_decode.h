// Turns a response body into UTF-8 text by the charset of its Content-Type.
#pragma once

#include <string>
#include <string_view>

namespace bm {

// The charset parameter of a Content-Type value ("" when there is none).
std::string charset_of(std::string_view content_type);

// Decodes `bytes` by the encoding that `content_type`'s charset names (WHATWG
// labels), UTF-8 when there is none or the label is unknown. A byte-order mark
// at the start overrides the choice and is removed. Malformed sequences become
// U+FFFD.
std::string decode_text(std::string_view bytes, std::string_view content_type);

}  // namespace bm
