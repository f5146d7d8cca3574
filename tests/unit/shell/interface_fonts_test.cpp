#include "shell/desktop/interface_fonts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ui_bundle.hpp"

namespace {

using kestrune::shell::desktop::interface_font_families;
using kestrune::shell::desktop::interface_font_style;

TEST(InterfaceFonts, TheStyleNamesOnlyTheInstalledFacesInTheStylesheetsOrder) {
  struct Case {
    std::set<std::string_view> installed;
    std::string style;
  };
  const std::vector<Case> cases = {
      {{}, "html:root { --font-interface: ; }"},
      {{"Roboto"}, "html:root { --font-interface: 'Roboto', ; }"},
      {{"Roboto", "Segoe UI"}, "html:root { --font-interface: 'Segoe UI', 'Roboto', ; }"},
      {{"Roboto", "Microsoft YaHei", "Segoe UI", "BlinkMacSystemFont", "-apple-system"},
       "html:root { --font-interface: '-apple-system', 'BlinkMacSystemFont', 'Segoe UI', 'Microsoft YaHei', "
       "'Roboto', ; }"},
      {{"Noto Sans"}, "html:root { --font-interface: ; }"},  // faces the stylesheet does not name stay out
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interface_font_style([&](std::string_view family) { return c.installed.contains(family); }), c.style);
  }
}

std::string unquoted(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"')) text = text.substr(1, text.size() - 2);
  return std::string(text);
}

// The window narrows the stylesheet's list; a face added there but not here would be dropped.
TEST(InterfaceFonts, TheListIsTheStylesheetsOwn) {
  std::string_view page;
  for (const auto& file : kestrune::shell::ui_bundle()) {
    if (file.path == "/index.html") page = file.content;
  }
  const std::string_view name = "--font-interface:";
  const auto at = page.find(name);
  ASSERT_NE(at, std::string_view::npos);
  auto value = page.substr(at + name.size());
  value = value.substr(0, value.find(';'));
  std::vector<std::string> families;
  for (std::size_t start = 0; start <= value.size();) {
    auto end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    if (auto family = unquoted(value.substr(start, end - start)); !family.empty()) families.push_back(family);
    start = end + 1;
  }
  EXPECT_EQ(families, std::vector<std::string>(interface_font_families.begin(), interface_font_families.end()));
}

}  // namespace
