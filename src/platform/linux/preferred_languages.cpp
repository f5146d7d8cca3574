#include "platform/preferred_languages.hpp"

#include <cstdlib>
#include <string_view>

namespace kestrune::platform {
namespace {

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view{} : std::string_view{value};
}

}  // namespace

// gettext's order: the LANGUAGE list first, then the first locale variable that is set and
// non-empty. Empty entries of LANGUAGE are skipped as gettext skips them.
std::vector<std::string> preferred_ui_languages() {
  std::vector<std::string> names;
  std::string_view list = env("LANGUAGE");
  while (!list.empty()) {
    const auto colon = list.find(':');
    const auto entry = list.substr(0, colon);
    if (!entry.empty()) names.emplace_back(entry);
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
  }
  if (!names.empty()) return names;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const auto value = env(variable); !value.empty()) return {std::string{value}};
  }
  return names;
}

}  // namespace kestrune::platform
