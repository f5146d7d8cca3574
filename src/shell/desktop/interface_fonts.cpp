#include "shell/desktop/interface_fonts.hpp"

#include <map>

namespace kestrune::shell::desktop {

std::string interface_font_style(const std::function<bool(std::string_view)>& installed) {
  std::map<std::string_view, bool> known;
  auto have = [&](std::string_view family) {
    auto [at, added] = known.try_emplace(family, false);
    if (added) at->second = installed(family);
    return at->second;
  };
  std::string style;
  for (const auto& stack : interface_font_stacks) {
    // Each face is followed by a comma, so that none at all is still a valid list. `html:root`
    // outranks the stylesheet's own `:root`, and `html:root:lang(..)` its `:root:lang(..)`.
    if (!style.empty()) style += ' ';
    style += "html:root";
    if (!stack.lang.empty()) {
      style += ":lang(";
      style += stack.lang;
      style += ')';
    }
    style += " { --font-interface:";
    for (auto family : stack.families) {
      if (!have(family)) continue;
      style += " '";
      style += family;
      style += "',";
    }
    style += " ; }";
  }
  return style;
}

}  // namespace kestrune::shell::desktop
