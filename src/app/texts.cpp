#include "app/texts.hpp"

#include <string>

#include "i18n/resolve.hpp"
#include "i18n/translations.hpp"

namespace kestrune::app {
namespace {

// Accessible names of icon-only controls that have no text of their own in the tables.
std::string_view minimize_label(storage::Language language) {
  switch (i18n::resolve_language(language)) {
    case storage::Language::ZhCN:
      return "最小化";
    case storage::Language::ZhTW:
      return "最小化";
    case storage::Language::Ja:
      return "最小化";
    case storage::Language::Ko:
      return "최소화";
    default:
      return "Minimize";
  }
}

}  // namespace

nlohmann::json translated_texts(storage::Language language) {
  auto texts = nlohmann::json::object();
  for (const auto& [key, text] : i18n::translations(language).entries()) texts[std::string(key)] = text;
  texts["minimize"] = minimize_label(language);
  // The page's language, which picks the glyph forms of CJK text; `System` resolved.
  texts["lang"] = i18n::language_tag(i18n::resolve_language(language));
  return texts;
}

}  // namespace kestrune::app
