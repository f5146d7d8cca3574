/*
 * Writes the locale variables of the test process and checks which names the platform lookup
 * returns, and which text table Language::System then selects. The fixture clears the variables
 * before a test and restores them after it, so results depend neither on the machine's locale nor
 * on an earlier test. Inputs travel through the environment alone: a test sets variables first and
 * calls the lookup afterwards.
 */
#include "platform/preferred_languages.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "i18n/language.hpp"
#include "i18n/translations.hpp"

namespace kestrune {
namespace {

// saved_ and the values array of the case table pair with these names by index, so the order must
// agree in all three.
constexpr std::array<const char*, 4> locale_variables{"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Clears the locale variables for one test and puts the originals back afterwards.
class LocaleEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < locale_variables.size(); ++i) {
      // Copied before unsetenv, since the pointer from getenv may dangle once the variable is
      // removed.
      if (const char* value = std::getenv(locale_variables[i])) saved_[i] = value;
      ::unsetenv(locale_variables[i]);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < locale_variables.size(); ++i) {
      if (saved_[i]) {
        ::setenv(locale_variables[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(locale_variables[i]);
      }
    }
  }
  static void set(const char* name, const char* value) { ::setenv(name, value, 1); }

 private:
  std::array<std::optional<std::string>, 4> saved_;
};

using Names = std::vector<std::string>;

TEST_F(LocaleEnvironment, LanguageListComesFirstInItsOwnOrder) {
  set("LANGUAGE", "ja_JP:en_US");
  set("LC_ALL", "ko_KR.UTF-8");
  set("LANG", "zh_CN.UTF-8");
  EXPECT_EQ(platform::preferred_ui_languages(), (Names{"ja_JP", "en_US"}));
}

TEST_F(LocaleEnvironment, EmptyEntriesOfTheLanguageListAreSkipped) {
  set("LANGUAGE", "::zh_TW::en:");
  EXPECT_EQ(platform::preferred_ui_languages(), (Names{"zh_TW", "en"}));
}

// An empty value counts as unset, and so does a LANGUAGE made of colons alone: the ":" row falls
// through to LANG. "C" does count, so LC_ALL=C hides the Japanese LANG.
TEST_F(LocaleEnvironment, WithoutALanguageListTheFirstSetLocaleVariableDecides) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    Names expected;
  };
  const Case cases[] = {
      {nullptr, "ja_JP.UTF-8", "ko_KR.UTF-8", "zh_CN.UTF-8", {"ja_JP.UTF-8"}},
      {"", "", "ko_KR.UTF-8", "zh_CN.UTF-8", {"ko_KR.UTF-8"}},
      {":", nullptr, nullptr, "zh_TW.UTF-8", {"zh_TW.UTF-8"}},
      {nullptr, "C", nullptr, "ja_JP.UTF-8", {"C"}},
      {nullptr, nullptr, nullptr, nullptr, {}},
      {"", "", "", "", {}},
  };
  for (const auto& c : cases) {
    const std::array<const char*, 4> values{c.language, c.lc_all, c.lc_messages, c.lang};
    // SetUp runs once per test, not per row, so values of the previous row would remain without
    // this.
    for (std::size_t i = 0; i < locale_variables.size(); ++i) {
      if (values[i]) {
        set(locale_variables[i], values[i]);
      } else {
        ::unsetenv(locale_variables[i]);
      }
    }
    EXPECT_EQ(platform::preferred_ui_languages(), c.expected) << (c.lang ? c.lang : "<unset>");
  }
}

TEST_F(LocaleEnvironment, SystemTablesFollowTheEnvironmentAtEveryCall) {
  using i18n::Language;
  set("LANG", "ja_JP.UTF-8");
  EXPECT_EQ(i18n::translations(Language::System).tray_exit(), "終了");
  EXPECT_EQ(i18n::translations(Language::En).tray_exit(), "Exit");
  set("LANGUAGE", "ko_KR");
  // LANG still names Japanese here, so Korean proves that LANGUAGE wins and that the first answer
  // was not kept.
  EXPECT_EQ(i18n::translations(Language::System).tray_exit(), "종료");
  ::unsetenv("LANGUAGE");
  set("LANG", "C");
  EXPECT_EQ(i18n::translations(Language::System).tray_exit(), "Exit");
}

}  // namespace
}  // namespace kestrune
