// How a member's recorded name becomes a path: the text encoding and the separators.
#pragma once

#include <string>
#include <string_view>

namespace bm::zip {

// The recorded name as UTF-8: kept as it is when the archive flags it as UTF-8, else read as
// CP437; backslashes become '/'.
std::string decode_member_name(std::string_view raw, bool utf8);

}  // namespace bm::zip
