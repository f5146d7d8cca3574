/*
 * Finds one command-line text by key and language in a table built at compile time. The header's
 * row list generates both the keys and this table, so a key's numeric value is the index of its
 * row. The language then picks a column, and the returned view points at a string literal, so it
 * stays valid for the whole run and still holds its `{}` marks unfilled.
 */
#include "cli/cli_texts.hpp"

#include <array>

namespace kestrune::cli {
namespace {

// One text in its five languages. Rows are filled by position and the fields share a type, so
// their order must match the column order of the list: a swapped pair would still build and show
// the wrong language.
struct Row {
  std::string_view en, zh_cn, zh_tw, ja, ko;
};

// The key is dropped here because position alone identifies a row. `X(none, "none", "无", "無",
// "なし", "없음")` becomes `Row{"none", "无", "無", "なし", "없음"},`, and the array's length is deduced
// from the number of rows, so a new text needs no edit here.
constexpr std::array rows{
#define KESTRUNE_CLI_TEXT_ROW(key, en, zh_cn, zh_tw, ja, ko) Row{en, zh_cn, zh_tw, ja, ko},
    KESTRUNE_CLI_TEXTS(KESTRUNE_CLI_TEXT_ROW)
#undef KESTRUNE_CLI_TEXT_ROW
};

}  // namespace

// `key` must be a named enumerator: it indexes the table without a bounds check, so a number cast
// to `Text` from beyond the last row would read outside the array. For example, `text(Text::none,
// i18n::Language::Ja)` gives "なし".
std::string_view text(Text key, i18n::Language language) {
  const auto& row = rows[static_cast<std::size_t>(key)];
  switch (language) {
    case i18n::Language::ZhCN:
      return row.zh_cn;
    case i18n::Language::ZhTW:
      return row.zh_tw;
    case i18n::Language::Ja:
      return row.ja;
    case i18n::Language::Ko:
      return row.ko;
    case i18n::Language::En:
    // `System` is not resolved to a real language here, so a caller that wants the user's own
    // language has to resolve it first.
    case i18n::Language::System:
      return row.en;
  }
  // Reached only by a value outside the cases above. With no `default` in the switch, a compiler
  // that checks enum switches can point out a newly added language instead of letting it fall
  // silently to English.
  return row.en;
}

}  // namespace kestrune::cli
