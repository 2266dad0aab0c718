/*
 * Checks the family lookup against whatever fonts the machine has. The test first asks fontconfig
 * for a family that is really installed, then looks up that name, its upper-case form and names no
 * font should carry.
 */
#include "platform/font_families.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace bm {
namespace {

// The family fontconfig shows for sans-serif here: some installed font's.
std::string some_installed_family() {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  // Both substitutions must run before FcFontMatch: they bring in the families configured for the
  // alias and the default properties.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string family;
  FcChar8* name = nullptr;
  // The string belongs to the match, so it is copied before the match is destroyed.
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
    family = reinterpret_cast<const char*>(name);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return family;
}

TEST(FontFamilies, AnInstalledFamilyIsFoundAnAliasOrAbsentOneIsNot) {
  const std::string family = some_installed_family();
  ASSERT_FALSE(family.empty()) << "no font installed";
  EXPECT_TRUE(font_family_installed(family)) << family;
  std::string shouted = family;
  std::transform(shouted.begin(), shouted.end(), shouted.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  EXPECT_TRUE(font_family_installed(shouted)) << shouted;

  EXPECT_FALSE(font_family_installed("sans-serif"));  // an alias of the configuration
  EXPECT_FALSE(font_family_installed("Brindlemoth No Such Family"));
  EXPECT_FALSE(font_family_installed(""));
}

}  // namespace
}  // namespace bm
