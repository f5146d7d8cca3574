#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "i18n/keys.hpp"
#include "i18n/language.hpp"
#include "i18n/texts.hpp"

namespace kestrune::i18n {

// A read-only view of one language's table. Copying it copies a pointer; every accessor returns a
// view of a constant text, without allocating.
class Translations {
 public:
  using Entry = std::pair<std::string_view, std::string_view>;

  constexpr explicit Translations(const Texts& texts) noexcept : texts_(&texts) {}

#define KESTRUNE_I18N_ACCESSOR(key) \
  constexpr std::string_view key() const noexcept { return texts_->key.view(); }
  KESTRUNE_I18N_KEYS(KESTRUNE_I18N_ACCESSOR)
#undef KESTRUNE_I18N_ACCESSOR

  std::string_view text(Key key) const noexcept;

  // Key name → text for every key in key order; this is what the view receives as data.
  std::array<Entry, key_count> entries() const noexcept;

  friend constexpr bool operator==(const Translations&, const Translations&) = default;

 private:
  const Texts* texts_;
};

// The table of `language`; `System` is resolved again on every call, so a change of the
// platform's language shows at the next render.
Translations translations(Language language);

// The same over an explicit list of preferred languages instead of asking the platform.
Translations translations(Language language, std::span<const std::string> preferred);

// Replaces "{seconds}" in a text of the tables by a whole number of seconds.
std::string with_seconds(std::string_view text, std::int64_t seconds);

}  // namespace kestrune::i18n
