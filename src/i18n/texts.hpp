#pragma once

#include <cstddef>
#include <string_view>

#include "i18n/keys.hpp"

namespace kestrune::i18n {

// One constant text of a table. It has no default constructor, so a table that leaves out a key
// does not compile, and an empty literal is rejected while compiling.
class Text {
 public:
  template <std::size_t N>
  consteval Text(const char (&literal)[N]) : value_(literal, N - 1) {  // NOLINT(google-explicit-constructor)
    if (value_.empty()) throw "a translation must not be empty";
  }

  constexpr std::string_view view() const noexcept { return value_; }

 private:
  std::string_view value_;
};

// The texts of one language, one member per key in key order; tables are written with
// designated initialisers, which must follow this order.
struct Texts {
#define KESTRUNE_I18N_MEMBER(key) Text key;
  KESTRUNE_I18N_KEYS(KESTRUNE_I18N_MEMBER)
#undef KESTRUNE_I18N_MEMBER
};

// The five tables, defined one per file.
extern const Texts en_texts;
extern const Texts zh_cn_texts;
extern const Texts zh_tw_texts;
extern const Texts ja_texts;
extern const Texts ko_texts;

}  // namespace kestrune::i18n
