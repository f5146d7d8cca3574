#include "i18n/resolve.hpp"

#include <initializer_list>
#include <string>

#include "platform/preferred_languages.hpp"

namespace kestrune::i18n {
namespace {

// Full Unicode lower-casing turns only A-Z, U+212A KELVIN SIGN ("k") and U+0130 ("i" + U+0307)
// into ASCII; every other code point stays outside ASCII. The rules compare ASCII only and contain
// no "i", so mapping A-Z and the Kelvin sign decides exactly as the full mapping would.
std::string lower_case(std::string_view name) {
  constexpr std::string_view kelvin_sign = "\xE2\x84\xAA";
  std::string lower;
  lower.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      lower += static_cast<char>(c - 'A' + 'a');
    } else if (name.substr(i).starts_with(kelvin_sign)) {
      lower += 'k';
      i += kelvin_sign.size() - 1;
    } else {
      lower += c;
    }
  }
  return lower;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (const auto prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

Language language_for_name(std::string_view name) {
  const std::string lower = lower_case(name);
  if (starts_with_any(lower, {"zh-cn", "zh_cn"}) || lower == "zh-hans") return Language::ZhCN;
  if (starts_with_any(lower, {"zh-tw", "zh_tw", "zh-hk", "zh_hk"}) || lower == "zh-hant") return Language::ZhTW;
  if (lower.starts_with("zh")) return Language::ZhCN;
  if (lower.starts_with("ja")) return Language::Ja;
  if (lower.starts_with("ko")) return Language::Ko;
  return Language::En;
}

Language resolve_language(Language language, std::span<const std::string> preferred) {
  if (language != Language::System) return language;
  return preferred.empty() ? Language::En : language_for_name(preferred.front());
}

Language resolve_language(Language language) {
  if (language != Language::System) return language;
  return resolve_language(language, platform::preferred_ui_languages());
}

}  // namespace kestrune::i18n
