/*
 * Feeds language names in the spellings of two platforms to the resolver and compares the Language
 * that comes out. A concrete choice passes through unchanged; Language::System is replaced by what
 * the first preferred name maps to, with English for an empty list or an unknown name. Where
 * System is resolved, the names are given as arguments, so the result does not hang on the
 * machine's locale.
 */
#include "i18n/resolve.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "i18n/language.hpp"

namespace kestrune::i18n {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Language, outside the unnamed one; failures then print the language's name.
void PrintTo(Language language, std::ostream* out) { *out << to_string(language); }

namespace {

struct NameCase {
  const char* name;
  Language expected;
};

TEST(ResolveLanguage, SystemFollowsTheFirstPreferredName) {
  const NameCase cases[] = {
      // Platform names as the other desktop reports them.
      {"zh-CN", Language::ZhCN},
      {"zh-SG", Language::ZhCN},
      {"zh-Hans", Language::ZhCN},
      {"zh-Hans-CN", Language::ZhCN},
      {"zh-TW", Language::ZhTW},
      {"zh-HK", Language::ZhTW},
      {"zh-Hant", Language::ZhTW},
      // Only the listed prefixes and exact names select Traditional Chinese.
      {"zh-MO", Language::ZhCN},
      {"zh-Hant-TW", Language::ZhCN},
      {"zh", Language::ZhCN},
      {"ja-JP", Language::Ja},
      {"ko-KR", Language::Ko},
      {"fr-FR", Language::En},
      {"en-GB", Language::En},
      // Locale names as Linux gives them.
      {"zh_CN.UTF-8", Language::ZhCN},
      {"zh_TW", Language::ZhTW},
      {"zh_HK.UTF-8", Language::ZhTW},
      {"ja_JP.UTF-8", Language::Ja},
      {"ko_KR.eucKR", Language::Ko},
      {"de_DE@euro", Language::En},
      {"C", Language::En},
      {"C.UTF-8", Language::En},
      {"POSIX", Language::En},
      {"", Language::En},
      // Case does not matter, including letters outside ASCII that lower-case into ASCII.
      {"ZH-TW", Language::ZhTW},
      {"ZH-HANT", Language::ZhTW},
      {"JA", Language::Ja},
      {"\u212Ao-KR", Language::Ko},  // KELVIN SIGN lower-cases to "k"
      {"zh-h\u212A", Language::ZhTW},
      {"\uFF3A\uFF28-\uFF34\uFF37", Language::En},  // full-width letters stay full-width
  };
  for (const auto& c : cases) {
    // Both entry points must agree: a list of one name gives the same language as the name by
    // itself.
    EXPECT_EQ(resolve_language(Language::System, std::vector<std::string>{c.name}), c.expected) << c.name;
    EXPECT_EQ(language_for_name(c.name), c.expected) << c.name;
  }
}

// An unsupported first name ends the search: fr-FR gives English although ja-JP follows.
TEST(ResolveLanguage, OnlyTheFirstPreferredNameCounts) {
  EXPECT_EQ(resolve_language(Language::System, std::vector<std::string>{"fr-FR", "ja-JP"}), Language::En);
  EXPECT_EQ(resolve_language(Language::System, std::vector<std::string>{"ko-KR", "zh-CN"}), Language::Ko);
}

TEST(ResolveLanguage, SystemWithNoPreferredLanguageIsEnglish) {
  EXPECT_EQ(resolve_language(Language::System, std::vector<std::string>{}), Language::En);
}

TEST(ResolveLanguage, AChosenLanguageIsKeptWhateverThePlatformPrefers) {
  const std::vector<std::string> japanese{"ja-JP"};
  // System is absent because it is resolved to another language, not kept.
  for (const auto language : {Language::En, Language::ZhCN, Language::ZhTW, Language::Ja, Language::Ko}) {
    EXPECT_EQ(resolve_language(language, japanese), language) << to_string(language);
    EXPECT_EQ(resolve_language(language), language) << to_string(language);
  }
}

}  // namespace
}  // namespace kestrune::i18n
