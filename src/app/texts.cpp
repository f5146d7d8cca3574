#include "app/texts.hpp"

#include <string>

#include "i18n/translations.hpp"

namespace kestrune::app {

nlohmann::json translated_texts(storage::Language language) {
  auto texts = nlohmann::json::object();
  for (const auto& [key, text] : i18n::translations(language).entries()) texts[std::string(key)] = text;
  return texts;
}

}  // namespace kestrune::app
