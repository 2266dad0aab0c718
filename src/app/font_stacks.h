// The interface's font stacks as this machine can show them: the named
// families it lacks are left out, so that the page's layout never asks
// fontconfig to match a family that is not there (each absent family named
// costs thousands of matches in a start's first layouts), while a machine
// that has them keeps their look.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bm {

struct FontStack {
  std::string_view property;  // the stylesheet's custom property
  // In order: named families and the generic ones (system-ui, sans-serif...).
  std::vector<std::string_view> entries;
};

// The stylesheet's three stacks, in its order.
const std::vector<FontStack>& font_stacks();

using FamilyInstalled = std::function<bool(std::string_view family)>;

// The stack's value: its entries in order, the generic ones always, the
// named ones where installed (quoted when they hold a blank).
std::string resolved_font_stack(const FontStack& stack, const FamilyInstalled& installed);

// A user style sheet that sets every stack to its resolved value, above the
// interface's own declarations.
std::string resolved_font_css(const FamilyInstalled& installed);

}  // namespace bm
