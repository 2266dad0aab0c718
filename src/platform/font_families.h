// Which font families this machine has, as fontconfig lists them.
#pragma once

#include <string_view>

namespace bm {

// True when some installed font carries the family name (compared as
// fontconfig compares names: without case and blanks). Aliases of the
// configuration do not count: only a font of that name.
bool font_family_installed(std::string_view family);

}  // namespace bm
