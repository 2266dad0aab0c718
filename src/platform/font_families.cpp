/*
 * Asks fontconfig to list the installed fonts whose pattern carries the given family name, and
 * answers whether that list has an entry.
 */
#include "platform/font_families.h"

#include <fontconfig/fontconfig.h>

#include <string>

namespace bm {

bool font_family_installed(std::string_view family) {
  const std::string name(family);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
  // Listing, unlike matching, offers no nearest substitute, so an absent family gives an empty
  // set.
  FcFontSet* fonts = FcFontList(nullptr, pattern, fields);
  const bool found = fonts && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(fields);
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace bm
