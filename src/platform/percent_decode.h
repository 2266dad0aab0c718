#pragma once

#include <string>
#include <string_view>

namespace bm {

// "%" and two hexadecimal digits become that byte; any other "%" stands for
// itself. The result is raw bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view s);

}  // namespace bm
