#pragma once

#include <optional>
#include <string_view>

namespace kestrune::i18n {

// The interface language; `System` lets the platform's preferred languages decide.
enum class Language { System, En, ZhCN, ZhTW, Ja, Ko };

// Stored names: "System", "En", "ZhCN", "ZhTW", "Ja", "Ko".
std::string_view to_string(Language language);
std::optional<Language> language_from_string(std::string_view name);

// The BCP 47 tag of a resolved language ("en", "zh-CN", ...); `System` gives "en".
std::string_view language_tag(Language resolved);

}  // namespace kestrune::i18n
