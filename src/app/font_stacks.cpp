/*
 * Turns a fixed table of font stacks into CSS, leaving out named families the caller's predicate
 * does not report as installed. The style sheet builder walks the table and resolves each stack in
 * turn; the predicate is the only outside input.
 */
#include "app/font_stacks.h"

#include <algorithm>
#include <array>

namespace bm {
namespace {

bool generic_family(std::string_view name) {
  // "-apple-system" is not listed, so it counts as a named family and must be installed to be
  // kept.
  static constexpr std::array<std::string_view, 6> kGeneric = {
      "serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui"};
  return std::find(kGeneric.begin(), kGeneric.end(), name) != kGeneric.end();
}

}  // namespace

const std::vector<FontStack>& font_stacks() {
  static const std::vector<FontStack> stacks = {
      {"--font-ui",
       {"Segoe UI Variable Text", "Segoe UI", "system-ui", "-apple-system", "sans-serif"}},
      {"--font-display",
       {"Segoe UI Variable Display", "Segoe UI", "system-ui", "-apple-system", "sans-serif"}},
      {"--font-mono", {"Cascadia Code", "Consolas", "monospace"}},
  };
  return stacks;
}

std::string resolved_font_stack(const FontStack& stack, const FamilyInstalled& installed) {
  std::string value;
  for (std::string_view entry : stack.entries) {
    const bool generic = generic_family(entry);
    if (!generic && !installed(entry)) continue;
    // Testing the value rather than the position avoids a leading comma when the first entries are
    // skipped.
    if (!value.empty()) value += ", ";
    // Segoe UI gets quotes, Consolas goes in bare.
    if (entry.find(' ') == std::string_view::npos)
      value += entry;  // a generic family or a one-word identifier
    else
      value.append("\"").append(entry).append("\"");
  }
  return value;
}

std::string resolved_font_css(const FamilyInstalled& installed) {
  std::string css = ":root {";
  for (const FontStack& stack : font_stacks())
    css.append(" ")
        .append(stack.property)
        .append(": ")
        .append(resolved_font_stack(stack, installed))
        .append(" !important;");
  return css.append(" }");
}

}  // namespace bm
