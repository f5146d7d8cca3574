#pragma once

#include <optional>
#include <string_view>

namespace kestrune::i18n {

// The interface language; `System` lets the platform's preferred languages decide.
enum class Language { System, En, ZhCN, ZhTW, Ja, Ko };

// Stored names: "System", "En", "ZhCN", "ZhTW", "Ja", "Ko".
std::string_view to_string(Language language);
std::optional<Language> language_from_string(std::string_view name);

}  // namespace kestrune::i18n
