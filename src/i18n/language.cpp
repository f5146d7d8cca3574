/*
 * Maps interface languages to and from their stored names, and to language tags. One table serves
 * both name directions, so a listed language survives the round trip through its name.
 */
#include "i18n/language.hpp"

#include <array>
#include <utility>

namespace kestrune::i18n {
namespace {

constexpr std::array<std::pair<Language, std::string_view>, 6> names{{
    {Language::System, "System"},
    {Language::En, "En"},
    {Language::ZhCN, "ZhCN"},
    {Language::ZhTW, "ZhTW"},
    {Language::Ja, "Ja"},
    {Language::Ko, "Ko"},
}};

}  // namespace

std::string_view to_string(Language language) {
  for (const auto& [lang, name] : names) {
    if (lang == language) return name;
  }
  return "System";
}

std::optional<Language> language_from_string(std::string_view name) {
  for (const auto& [lang, text] : names) {
    // The match is exact and case-sensitive: "ZhCN" is found, while "zhcn" and the tag "zh-CN"
    // give nothing.
    if (text == name) return lang;
  }
  return std::nullopt;
}

std::string_view language_tag(Language resolved) {
  switch (resolved) {
    case Language::System:
    case Language::En:
      return "en";
    case Language::ZhCN:
      return "zh-CN";
    case Language::ZhTW:
      return "zh-TW";
    case Language::Ja:
      return "ja";
    case Language::Ko:
      return "ko";
  }
  return "en";
}

}  // namespace kestrune::i18n
