/*
 * Compares the text tables of five languages with expected texts, with each other and with their
 * own accessors. The English table is checked against a reference list, whose key names and order
 * then serve as the measure for the other tables. Rules that need no knowledge of a language, such
 * as kept placeholders and no leftover English, are tested by walking two tables side by side,
 * which works because index i stands for the same key in both. The last test covers filling
 * seconds into a text.
 */
#include "i18n/translations.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "english_texts.hpp"
#include "i18n/keys.hpp"
#include "i18n/language.hpp"

namespace kestrune::i18n {
namespace {

constexpr std::array<Language, 5> concrete_languages{Language::En, Language::ZhCN, Language::ZhTW, Language::Ja,
                                                     Language::Ko};
// The order is that of the texts array in GivenTextsOfTheOtherLanguagesAreExact, where index i
// picks both the table and the expected text.
constexpr std::array<Language, 4> translated_languages{Language::ZhCN, Language::ZhTW, Language::Ja, Language::Ko};

TEST(Translations, EnglishTableHoldsEveryKeyWithItsTextInOrder) {
  const auto entries = translations(Language::En).entries();
  // Asserted, not just expected, because the loop indexes english_texts up to key_count and would
  // read past the end of a shorter list.
  ASSERT_EQ(std::size(testing::english_texts), key_count);
  for (std::size_t i = 0; i < key_count; ++i) {
    EXPECT_EQ(entries[i].first, testing::english_texts[i].first) << "key " << i;
    EXPECT_EQ(entries[i].second, testing::english_texts[i].second) << testing::english_texts[i].first;
  }
}

TEST(Translations, EveryTableExportsEveryKeyInOrderWithTheAccessorsTexts) {
  for (const auto language : concrete_languages) {
    const auto table = translations(language);
    const auto entries = table.entries();
    for (std::size_t i = 0; i < key_count; ++i) {
      EXPECT_EQ(entries[i].first, testing::english_texts[i].first) << to_string(language);
      EXPECT_FALSE(entries[i].second.empty()) << to_string(language) << " " << entries[i].first;
      // Key values are positions: casting i to Key must reach the same text as entries[i], so enum
      // and export order have to match.
      EXPECT_EQ(entries[i].second, table.text(static_cast<Key>(i))) << to_string(language);
    }
    EXPECT_EQ(entries.front().second, table.app_name());
    // Pins one key in the middle to its position, beside the first and the last; if a key is
    // inserted before it, this number has to move too.
    EXPECT_EQ(entries[59].second, table.latency_timeout_seconds());
    EXPECT_EQ(entries.back().second, table.tunnel_helper_failed());
  }
}

TEST(Translations, GivenTextsOfTheOtherLanguagesAreExact) {
  struct Case {
    std::string_view (Translations::*key)() const noexcept;
    std::array<std::string_view, 4> texts;  // Simplified Chinese, Traditional Chinese, Japanese, Korean
  };
  const Case cases[] = {
      {&Translations::app_name, {"Kestrune VPN", "Kestrune VPN", "Kestrune VPN", "Kestrune VPN"}},
      {&Translations::login_title, {"Kestrune VPN", "Kestrune VPN", "Kestrune VPN", "Kestrune VPN"}},
      {&Translations::qr_scan_hint,
       {"请使用Kestrune App 扫描二维码登录", "請使用Kestrune App 掃描二維碼登入",
        "KestruneアプリでQRコードをスキャンしてログイン", "Kestrune 앱으로 QR 코드를 스캔하여 로그인"}},
      {&Translations::latency_timeout_seconds,
       {"超时 {seconds} 秒", "逾時 {seconds} 秒", "タイムアウト {seconds} 秒", "시간 초과 {seconds}초"}},
      {&Translations::dialog_timeout_for_seconds,
       {"连续超时 {seconds} 秒", "連續逾時 {seconds} 秒", "タイムアウトが {seconds} 秒続いています",
        "{seconds}초 동안 시간 초과"}},
      {&Translations::upgrade_requires_prefix, {"此服务器需要 ", "此伺服器需要 ", "このサーバーには ", "이 서버는 "}},
      {&Translations::upgrade_membership_suffix,
       {" 会员才能使用", " 會員才能使用", " 会員が必要です", " 회원이 필요합니다"}},
      {&Translations::settings_language_system, {"跟随系统", "跟隨系統", "システムに従う", "시스템 설정 따르기"}},
      {&Translations::tray_not_logged_in, {"未登录", "未登入", "ログインしていません", "로그인되지 않음"}},
      {&Translations::tray_not_connected, {"未连接", "未連線", "未接続", "연결 안 됨"}},
      {&Translations::tray_connected_prefix, {"已连接: ", "已連線: ", "接続中: ", "연결됨: "}},
      {&Translations::tray_show_window, {"显示主窗口", "顯示主視窗", "ウィンドウを表示", "창 표시"}},
      {&Translations::tray_hide_window, {"隐藏主窗口", "隱藏主視窗", "ウィンドウを隠す", "창 숨기기"}},
      {&Translations::tray_exit, {"退出应用", "退出應用程式", "終了", "종료"}},
      {&Translations::permission_request_title, {"权限请求", "權限請求", "権限リクエスト", "권한 요청"}},
      {&Translations::permission_request_message,
       {"使用系统代理需要管理员权限。如果不授权，将只能使用代理模式。",
        "使用系統代理需要管理員權限。如果不授權，將只能使用代理模式。",
        "システムプロキシを使用するには管理者権限が必要です。許可しない場合、プロキシモードのみが利用可能になります。",
        "시스템 프록시를 사용하려면 관리자 권한이 필요합니다. 권한을 부여하지 않으면 프록시 모드만 사용할 수 "
        "있습니다."}},
      {&Translations::permission_authorize, {"授权", "授權", "許可", "허용"}},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < translated_languages.size(); ++i) {
      const auto table = translations(translated_languages[i]);
      EXPECT_EQ((table.*c.key)(), c.texts[i]) << to_string(translated_languages[i]);
    }
  }
}

// The name list matters only for System: with ja-JP the Japanese table comes back, a chosen
// English stays English, and an empty list falls back to English.
TEST(Translations, SystemSelectsTheTableOfThePreferredLanguage) {
  const std::vector<std::string> japanese{"ja-JP"};
  EXPECT_EQ(translations(Language::System, japanese), translations(Language::Ja));
  EXPECT_EQ(translations(Language::System, japanese).tray_show_window(), "ウィンドウを表示");
  // A user who chose English keeps English pages while the tray follows the platform.
  EXPECT_EQ(translations(Language::En, japanese).tray_show_window(), "Show Window");
  EXPECT_EQ(translations(Language::System, std::vector<std::string>{}), translations(Language::En));
}

TEST(Translations, SymbolsSpacesAndPlaceholdersOfTheEnglishTextsAreKeptInEveryLanguage) {
  // The single space is listed as well, so a text that ends in one, like tray_connected_prefix,
  // must end in one in each language.
  constexpr std::string_view symbols[] = {"⚡", "🔄", "🌍", "✓", "🔒", "🌙", "☀️", "👑", "⚠️", " "};
  constexpr std::string_view placeholder = "{seconds}";
  const auto count = [](std::string_view text, std::string_view part) {
    std::size_t n = 0;
    // Counts without overlap, as the search resumes behind the match. An empty part would match at
    // the same place forever, so it must not be passed.
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  };
  const auto english = translations(Language::En).entries();
  for (const auto language : translated_languages) {
    const auto entries = translations(language).entries();
    for (std::size_t i = 0; i < key_count; ++i) {
      const auto [key, text] = entries[i];
      const auto source = english[i].second;
      for (const auto symbol : symbols) {
        // Comparing the two answers catches both a lost symbol and one added where English has
        // none.
        EXPECT_EQ(text.starts_with(symbol), source.starts_with(symbol)) << to_string(language) << " " << key;
        EXPECT_EQ(text.ends_with(symbol), source.ends_with(symbol)) << to_string(language) << " " << key;
      }
      // A missing placeholder would lose the seconds and an extra one would show them twice.
      EXPECT_EQ(count(text, placeholder), count(source, placeholder)) << to_string(language) << " " << key;
    }
  }
}

TEST(Translations, OtherLanguagesTranslateEveryTextButTheProductNames) {
  const auto english = translations(Language::En).entries();
  for (const auto language : translated_languages) {
    const auto entries = translations(language).entries();
    for (std::size_t i = 0; i < key_count; ++i) {
      const auto key = entries[i].first;
      // These three may read the same as in English; for the other keys, equal text means it was
      // left untranslated.
      if (key == "app_name" || key == "login_title" || key == "profile_vip") continue;
      EXPECT_NE(entries[i].second, english[i].second) << to_string(language) << " " << key;
    }
  }
}

// Keys that read alike in English stay separate; merging them would force one Chinese text on both
// places.
TEST(Translations, KeysSharingAnEnglishTextCanDifferElsewhere) {
  const auto chinese = translations(Language::ZhCN);
  EXPECT_NE(chinese.home_select_server(), chinese.home_select_server_button());
  EXPECT_NE(chinese.disconnect(), chinese.dialog_disconnect());
}

// The number goes in as it is, without conversion: 300 stays 300, and 0 is allowed.
TEST(WithSeconds, FillsThePlaceholderWithWholeSeconds) {
  EXPECT_EQ(with_seconds(translations(Language::En).latency_timeout_seconds(), 30), "Timeout 30s");
  EXPECT_EQ(with_seconds(translations(Language::ZhCN).latency_timeout_seconds(), 30), "超时 30 秒");
  EXPECT_EQ(with_seconds(translations(Language::Ko).dialog_timeout_for_seconds(), 300), "300초 동안 시간 초과");
  EXPECT_EQ(with_seconds(translations(Language::En).dialog_timeout_for_seconds(), 0), "Timeout for 0s");
  // Each occurrence is replaced, a text without the placeholder comes back unchanged, and near
  // misses such as "{second}" or an unclosed "{seconds" are left alone.
  EXPECT_EQ(with_seconds("{seconds}/{seconds}", 5), "5/5");
  EXPECT_EQ(with_seconds("Timeout", 5), "Timeout");
  EXPECT_EQ(with_seconds("{second} {seconds", 5), "{second} {seconds");
}

}  // namespace
}  // namespace kestrune::i18n
