/*
 * Serves translated text from constant tables: a language is resolved first, then its position
 * picks one table for a Translations view. Lookup by Key and the full listing share one array of
 * member pointers, so both follow key order. Filling in seconds is separate and works on any text.
 */
#include "i18n/translations.hpp"

#include <iterator>

#include <fmt/format.h>

#include "i18n/resolve.hpp"

namespace kestrune::i18n {
namespace {

// Stored in `Language` order after `System`, so a resolved language selects its table by position.
constexpr std::array<const Texts*, 5> tables{&en_texts, &zh_cn_texts, &zh_tw_texts, &ja_texts, &ko_texts};

// Position i holds the member of key i, so a Key's numeric value indexes this array directly.
constexpr auto members = std::to_array<Text Texts::*>({
#define KESTRUNE_I18N_MEMBER_POINTER(key) &Texts::key,
    KESTRUNE_I18N_KEYS(KESTRUNE_I18N_MEMBER_POINTER)
#undef KESTRUNE_I18N_MEMBER_POINTER
});
static_assert(members.size() == key_count);

// Needs a resolved language: the first one after System lands on index 0, while System itself
// would index outside the array.
Translations table_of(Language resolved) { return Translations{*tables[static_cast<std::size_t>(resolved) - 1]}; }

}  // namespace

std::string_view Translations::text(Key key) const noexcept {
  return (texts_->*members[static_cast<std::size_t>(key)]).view();
}

std::array<Translations::Entry, key_count> Translations::entries() const noexcept {
  std::array<Entry, key_count> out;
  for (std::size_t i = 0; i < key_count; ++i) out[i] = {key_names[i], (texts_->*members[i]).view()};
  return out;
}

Translations translations(Language language) { return table_of(resolve_language(language)); }

Translations translations(Language language, std::span<const std::string> preferred) {
  return table_of(resolve_language(language, preferred));
}

std::string with_seconds(std::string_view text, std::int64_t seconds) {
  constexpr std::string_view placeholder = "{seconds}";
  std::string out;
  out.reserve(text.size() + 8);
  // Each pass drops the part already copied, so inserted digits are not searched again: "Wait
  // {seconds} s" with 5 becomes "Wait ", "5", then the rest " s".
  for (auto at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder)) {
    out.append(text.substr(0, at));
    fmt::format_to(std::back_inserter(out), "{}", seconds);
    text.remove_prefix(at + placeholder.size());
  }
  out.append(text);
  return out;
}

}  // namespace kestrune::i18n
