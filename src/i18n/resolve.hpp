#pragma once

#include <span>
#include <string>
#include <string_view>

#include "i18n/language.hpp"

namespace kestrune::i18n {

// The table a preferred-language name selects, e.g. "zh-Hant" or "ja_JP.UTF-8".
Language language_for_name(std::string_view name);

// `System` becomes the language of the first preferred name (`En` when there is none); every
// other value is returned unchanged. Never returns `System`.
Language resolve_language(Language language, std::span<const std::string> preferred);

// As above, asking the platform for the preferred languages only when `language` is `System`.
Language resolve_language(Language language);

}  // namespace kestrune::i18n
