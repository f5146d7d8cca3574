#include "shell/desktop/interface_fonts.hpp"

namespace kestrune::shell::desktop {

std::string interface_font_style(const std::function<bool(std::string_view)>& installed) {
  // Each face is followed by a comma, so that none at all is still a valid list. `html:root`
  // outranks the stylesheet's own `:root`.
  std::string style = "html:root { --font-interface:";
  for (auto family : interface_font_families) {
    if (!installed(family)) continue;
    style += " '";
    style += family;
    style += "',";
  }
  style += " ; }";
  return style;
}

}  // namespace kestrune::shell::desktop
