/*
 * The tests hold the desktop window's font lists to what is installed and to what the stylesheet
 * says. The first feeds the style builder a made-up set of installed faces and compares the whole
 * CSS text, counting the lookups as it goes. The second parses the font declarations out of the
 * bundled index page and compares them with the builder's own table, including the order of
 * languages and faces.
 */
#include "shell/desktop/interface_fonts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ui_bundle.hpp"

namespace {

using kestrune::shell::desktop::interface_font_style;

// Each installed face is written with a comma after it, so a list with no installed face is empty
// but its rule is still there. Installed faces that no list names are left out: Noto Sans is
// present in the second case and appears nowhere in its result.
TEST(InterfaceFonts, TheStyleNamesOnlyTheInstalledFacesInTheStylesheetsOrder) {
  struct Case {
    std::set<std::string_view> installed;
    std::string style;
  };
  const std::vector<Case> cases = {
      {{},
       "html:root { --font-interface: ; } html:root:lang(zh-CN) { --font-interface: ; } "
       "html:root:lang(zh-TW) { --font-interface: ; } html:root:lang(ja) { --font-interface: ; } "
       "html:root:lang(ko) { --font-interface: ; }"},
      // A Linux desktop: the Latin face everywhere, each CJK language's own face after it.
      {{"Roboto", "Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK JP", "Noto Sans CJK KR", "Noto Sans"},
       "html:root { --font-interface: 'Roboto', ; } "
       "html:root:lang(zh-CN) { --font-interface: 'Roboto', 'Noto Sans CJK SC', ; } "
       "html:root:lang(zh-TW) { --font-interface: 'Roboto', 'Noto Sans CJK TC', ; } "
       "html:root:lang(ja) { --font-interface: 'Roboto', 'Noto Sans CJK JP', ; } "
       "html:root:lang(ko) { --font-interface: 'Roboto', 'Noto Sans CJK KR', ; }"},
      // Windows faces: the Simplified Chinese one only where the page is Simplified Chinese (or
      // not CJK at all).
      {{"Segoe UI", "Microsoft YaHei", "Microsoft JhengHei", "Yu Gothic UI", "Meiryo", "Malgun Gothic"},
       "html:root { --font-interface: 'Segoe UI', 'Microsoft YaHei', ; } "
       "html:root:lang(zh-CN) { --font-interface: 'Segoe UI', 'Microsoft YaHei', ; } "
       "html:root:lang(zh-TW) { --font-interface: 'Segoe UI', 'Microsoft JhengHei', ; } "
       "html:root:lang(ja) { --font-interface: 'Segoe UI', 'Yu Gothic UI', 'Meiryo', ; } "
       "html:root:lang(ko) { --font-interface: 'Segoe UI', 'Malgun Gothic', ; }"},
  };
  for (const auto& c : cases) {
    // A multiset keeps repeats, so it is larger than the set built from it as soon as a face is
    // asked for twice. In the Windows case Segoe UI stands in all five rules yet must be counted
    // once. The views are read after the call, so the names must outlive it.
    std::multiset<std::string_view> asked;
    EXPECT_EQ(interface_font_style([&](std::string_view family) {
                asked.insert(family);
                return c.installed.contains(family);
              }),
              c.style);
    // Each face costs a lookup: it is asked once, however many lists name it.
    EXPECT_EQ(asked.count("Segoe UI"), 1u);
    EXPECT_EQ(asked.size(), std::set<std::string_view>(asked.begin(), asked.end()).size());
  }
}

// Trims spaces and then one pair of quotes, so " 'Segoe UI' " becomes Segoe UI. A leading quote
// takes the last character with it, so the text must be quoted at both ends or not at all.
std::string unquoted(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"')) text = text.substr(1, text.size() - 2);
  return std::string(text);
}

// The window narrows the stylesheet's lists; a face added there but not here would be dropped.
TEST(InterfaceFonts, TheListsAreTheStylesheetsOwn) {
  // Stays empty if the bundle has no index page; no list is then found and the final comparison
  // fails.
  std::string_view page;
  for (const auto& file : kestrune::shell::ui_bundle()) {
    if (file.path == "/index.html") page = file.content;
  }
  const std::string_view name = "--font-interface:";
  std::vector<std::pair<std::string, std::vector<std::string>>> found;
  // The colon in the name restricts the search to declarations and passes over places that merely
  // use the variable.
  for (auto at = page.find(name); at != std::string_view::npos; at = page.find(name, at + name.size())) {
    // The rule's selector: between the block's opening brace and the end of the rule before it.
    const auto open = page.rfind('{', at);
    ASSERT_NE(open, std::string_view::npos);
    // If no rule or statement comes before, the search gives npos, and adding one wraps to 0, so
    // the selector starts at the top of the page.
    const auto before = page.find_last_of("};", open);
    const auto selector = page.substr(before + 1, open - before - 1);
    std::string lang;
    // For html:root:lang(ja) the match is at 9 and the closing bracket at 17, which leaves 17 - 9
    // - 6 = 2 characters, ja. A selector without a language leaves the string empty.
    if (auto l = selector.find(":lang("); l != std::string_view::npos) {
      lang = std::string(selector.substr(l + 6, selector.find(')', l) - l - 6));
    }
    auto value = page.substr(at + name.size());
    value = value.substr(0, value.find(';'));
    std::vector<std::string> families;
    // The last piece has no comma after it, so its end is set to the length of the value, and the
    // next start lies past it and ends the loop. Empty pieces are skipped, so a trailing comma
    // adds no face.
    for (std::size_t start = 0; start <= value.size();) {
      auto end = value.find(',', start);
      if (end == std::string_view::npos) end = value.size();
      if (auto family = unquoted(value.substr(start, end - start)); !family.empty()) families.push_back(family);
      start = end + 1;
    }
    found.emplace_back(lang, families);
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> expected;
  for (const auto& stack : kestrune::shell::desktop::interface_font_stacks) {
    expected.emplace_back(std::string(stack.lang),
                          std::vector<std::string>(stack.families.begin(), stack.families.end()));
  }
  EXPECT_EQ(found, expected);
}

}  // namespace
