/*
 * Checks the resolved font stacks against exact strings, with made-up sets of installed families
 * in place of the machine's own. The last test ties the table in the code to the interface's style
 * sheet on disk, so a change to one without the other fails.
 */
#include "app/font_stacks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace bm {
namespace {

// The set is captured by value, so the predicate stays valid after the argument is gone.
FamilyInstalled having(std::set<std::string> families) {
  return [families](std::string_view f) { return families.count(std::string(f)) > 0; };
}

TEST(FontStacks, NamesOnlyTheInstalledFamiliesBeforeTheGenericOnes) {
  const FontStack& ui = font_stacks()[0];
  // The last case installs only families that belong to other stacks, which must not leak into
  // this one.
  struct Case {
    std::set<std::string> installed;
    const char* value;
  } cases[] = {
      {{}, "system-ui, sans-serif"},
      {{"Segoe UI"}, "\"Segoe UI\", system-ui, sans-serif"},
      {{"Segoe UI Variable Text", "Segoe UI"},
       "\"Segoe UI Variable Text\", \"Segoe UI\", system-ui, sans-serif"},
      {{"-apple-system"}, "system-ui, -apple-system, sans-serif"},
      {{"Segoe UI Variable Display", "Cascadia Code"}, "system-ui, sans-serif"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolved_font_stack(ui, having(c.installed)), c.value) << c.value;
}

TEST(FontStacks, StyleSheetSetsEveryStackAboveTheInterfaceOwn) {
  EXPECT_EQ(resolved_font_css(having({"Consolas"})),
            ":root { --font-ui: system-ui, sans-serif !important; --font-display: system-ui, "
            "sans-serif !important; --font-mono: Consolas, monospace !important; }");
  // One family shared by two stacks appears in both.
  EXPECT_EQ(resolved_font_css(having({"Segoe UI", "Cascadia Code", "Consolas"})),
            ":root { --font-ui: \"Segoe UI\", system-ui, sans-serif !important; --font-display: "
            "\"Segoe UI\", system-ui, sans-serif !important; --font-mono: \"Cascadia Code\", "
            "Consolas, monospace !important; }");
}

// With every family installed, each stack is the interface stylesheet's own.
TEST(FontStacks, WithEveryFamilyEachStackIsTheStylesheets) {
  std::ifstream file(BM_THEME_CSS);
  const std::string theme{std::istreambuf_iterator<char>(file), {}};
  ASSERT_FALSE(theme.empty()) << BM_THEME_CSS;
  for (const FontStack& stack : font_stacks()) {
    const std::string value = resolved_font_stack(stack, [](std::string_view) { return true; });
    // The closing semicolon makes the whole value match: a longer list in the style sheet would
    // not pass.
    EXPECT_NE(theme.find(std::string(stack.property) + ": " + value + ";"), std::string::npos)
        << value;
  }
}

}  // namespace
}  // namespace bm
