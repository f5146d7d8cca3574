/*
 * Pins down the JSON form of the settings, working purely in memory with no file or encryption
 * involved. Writing is checked against exact text, reading against the resulting value, and a
 * round trip ties the two together. The last two tests mark the limits of tolerance: theme and
 * connection_mode are required, other top-level keys fall back to defaults, and unknown keys are
 * skipped, while duplicates, wrong types and out-of-range numbers make the whole text fail.
 */
#include "storage/storage_data.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "unit/storage/settings_file.hpp"

namespace {

using kestrune::i18n::Language;
using kestrune::storage::ConnectionMode;
using kestrune::storage::from_json;
using kestrune::storage::ProxyMode;
using kestrune::storage::StorageData;
using kestrune::storage::Theme;
using kestrune::storage::to_json;
using kestrune::testing::default_document;

// Checks both directions against one fixed text. A changed default or a reordered key fails here
// even when writer and reader still agree with each other.
TEST(SettingsDocument, DefaultsWriteTheExactDefaultDocument) {
  EXPECT_EQ(to_json(StorageData{}), default_document);
  auto read = from_json(default_document);
  // Stops the test before *read is dereferenced without a value.
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, StorageData{});
}

TEST(SettingsDocument, WritesEveryFieldCompactlyInFileOrder) {
  StorageData data;
  // The embedded quote checks escaping: the three characters a"c must appear in the text as a\"c.
  data.access_token = "a\"c";
  data.refresh_token = "r";
  data.theme = Theme::Light;
  data.connection_mode = ConnectionMode::Global;
  data.last_server_id = 9007199254740993;  // 2^53 + 1: not representable as a double
  data.auto_select_server = false;
  // The values are given in the order tun_enabled, mixed_enabled, mixed_port. All three differ
  // from the defaults of true, false and 1080, so a field left out of the writer would show.
  data.proxy_mode = {false, true, 0};
  data.language = Language::ZhTW;
  data.window_position = std::pair{-1920, 0};
  EXPECT_EQ(to_json(data), R"({"access_token":"a\"c","refresh_token":"r","theme":"Light","connection_mode":"Global",)"
                           R"("last_server_id":9007199254740993,"auto_select_server":false,)"
                           R"("proxy_mode":{"tun_enabled":false,"mixed_enabled":true,"mixed_port":0},)"
                           R"("language":"ZhTW","window_position":[-1920,0]})");
}

TEST(SettingsDocument, EveryFieldRoundTripsIncludingExtremes) {
  // Starts from defaults and applies one change, so a failing case points at the fields that its
  // lambda touches.
  auto with = [](auto change) {
    StorageData d;
    change(d);
    return d;
  };
  const StorageData cases[] = {
      StorageData{},
      with([](StorageData& d) {
        // Mixes multi-byte UTF-8, a control character, a newline, a tab and a backslash, which
        // need different handling in a JSON string.
        d.access_token = "токен 令牌 \x01\n\t\\";
        // An empty token must come back as an empty string and not turn into null, which stands
        // for no token.
        d.refresh_token = "";
      }),
      with([](StorageData& d) { d.last_server_id = (std::int64_t{1} << 53) + 1; }),
      with([](StorageData& d) { d.last_server_id = std::numeric_limits<std::int64_t>::max(); }),
      with([](StorageData& d) { d.last_server_id = std::numeric_limits<std::int64_t>::min(); }),
      with([](StorageData& d) {
        d.window_position = std::pair{-1920, 0};
      }),
      with([](StorageData& d) {
        // The two ends of the 32-bit range sit in one pair, so swapped or narrowed coordinates
        // change the result.
        d.window_position =
            std::pair{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
      }),
      with([](StorageData& d) {
        d.proxy_mode = {false, true, 0};
      }),
      with([](StorageData& d) {
        // 65535 is the largest port that fits in 16 bits; the rejection test below covers 65536.
        d.proxy_mode = {true, true, 65535};
      }),
      with([](StorageData& d) {
        d.theme = Theme::Light;
        d.connection_mode = ConnectionMode::Global;
        d.auto_select_server = false;
      }),
      with([](StorageData& d) { d.language = Language::En; }),
      with([](StorageData& d) { d.language = Language::ZhCN; }),
      with([](StorageData& d) { d.language = Language::ZhTW; }),
      with([](StorageData& d) { d.language = Language::Ja; }),
      with([](StorageData& d) { d.language = Language::Ko; }),
  };
  for (const auto& data : cases) {
    const std::string text = to_json(data);
    auto read = from_json(text);
    // The text is printed on failure because the cases have no names of their own.
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
    EXPECT_EQ(*read, data) << text;
  }
}

TEST(SettingsDocument, RejectsTextsTheReadingRulesForbid) {
  struct Case {
    const char* why;
    std::string text;
  };
  // Holds the keys shared by the first two cases, so that a single required key is missing in
  // each. It has no leading comma and no closing brace: the case supplies both around it.
  const std::string rest =
      R"("last_server_id":null,"auto_select_server":true,)"
      R"("proxy_mode":{"tun_enabled":true,"mixed_enabled":false,"mixed_port":1080},"language":"System")";
  // Numeric cases sit just past an edge: 65536 is one above the 16-bit maximum,
  // 9223372036854775808 one above the signed 64-bit maximum and 2147483648 one above the signed
  // 32-bit maximum. 1.0 is refused although its value is whole. A proxy_mode object must be
  // complete once it is present, even though leaving the key out altogether is allowed. Duplicates
  // fail even when both values are equal or the key is unknown.
  const Case cases[] = {
      {"missing theme", R"({"access_token":"t","connection_mode":"Global",)" + rest + "}"},
      {"missing connection_mode", R"({"access_token":"t","theme":"Light",)" + rest + "}"},
      {"proxy_mode lacks two keys",
       R"({"theme":"Dark","connection_mode":"Global","proxy_mode":{"tun_enabled":false}})"},
      {"proxy_mode lacks mixed_port",
       R"({"theme":"Dark","connection_mode":"Global","proxy_mode":{"tun_enabled":true,"mixed_enabled":true}})"},
      {"proxy_mode is null", R"({"theme":"Dark","connection_mode":"Global","proxy_mode":null})"},
      {"duplicated top-level key", R"({"theme":"Dark","connection_mode":"Global","theme":"Dark"})"},
      {"duplicated nested key",
       R"({"theme":"Dark","connection_mode":"Global","proxy_mode":{"tun_enabled":true,"mixed_enabled":false,)"
       R"("mixed_port":1080,"mixed_port":1080}})"},
      {"duplicated unknown key", R"({"theme":"Dark","connection_mode":"Global","x":1,"x":2})"},
      {"theme outside its list", R"({"theme":"dark","connection_mode":"Global"})"},
      {"connection_mode outside its list", R"({"theme":"Dark","connection_mode":"Smart"})"},
      {"language outside its list", R"({"theme":"Dark","connection_mode":"Global","language":"De"})"},
      {"theme is null", R"({"theme":null,"connection_mode":"Global"})"},
      {"mixed_port above 16 bits",
       R"({"theme":"Dark","connection_mode":"Global","proxy_mode":{"tun_enabled":true,"mixed_enabled":false,"mixed_port":65536}})"},
      {"negative mixed_port",
       R"({"theme":"Dark","connection_mode":"Global","proxy_mode":{"tun_enabled":true,"mixed_enabled":false,"mixed_port":-1}})"},
      {"last_server_id above 64 bits",
       R"({"theme":"Dark","connection_mode":"Global","last_server_id":9223372036854775808})"},
      {"last_server_id as a float", R"({"theme":"Dark","connection_mode":"Global","last_server_id":1.0})"},
      {"window_position beyond 32 bits",
       R"({"theme":"Dark","connection_mode":"Global","window_position":[2147483648,0]})"},
      {"window_position of three", R"({"theme":"Dark","connection_mode":"Global","window_position":[1,2,3]})"},
      {"auto_select_server as text", R"({"theme":"Dark","connection_mode":"Global","auto_select_server":"true"})"},
      {"access_token as a number", R"({"theme":"Dark","connection_mode":"Global","access_token":5})"},
      {"not an object", R"(["Dark","Intelligent"])"},
      {"trailing garbage", R"({"theme":"Dark","connection_mode":"Global"}x)"},
      {"invalid UTF-8", "{\"theme\":\"Dark\",\"connection_mode\":\"Global\",\"access_token\":\"\xff\"}"},
      {"empty text", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"theme\":\"Dark\",\"connection_mode\":\"Global\"}"},
  };
  for (const auto& c : cases) {
    // Only the refusal is checked, not the error text, so messages can be reworded without
    // touching this table.
    EXPECT_FALSE(from_json(c.text).has_value()) << c.why;
  }
}

TEST(SettingsDocument, MissingOptionalKeysTakeDefaultsAndUnknownKeysAreIgnored) {
  struct Case {
    const char* why;
    const char* text;
    StorageData expected;
  };
  // Differs from the defaults in connection_mode alone. The inputs paired with it give theme as
  // Dark, which is already the default.
  StorageData global;
  global.connection_mode = ConnectionMode::Global;
  // language is left untouched, so the expected value keeps the default for the one field its
  // input lacks.
  StorageData no_language = global;
  no_language.access_token = "at";
  no_language.last_server_id = -7;
  no_language.auto_select_server = false;
  no_language.proxy_mode = {false, true, 7890};
  no_language.window_position = std::pair{-1920, 0};
  // Unknown keys are tried with a nested object at the top level and with a plain number inside
  // proxy_mode, so skipping must work for whole subtrees and at both depths. Reordered keys must
  // give the same value, although the writer uses a fixed order.
  const Case cases[] = {
      {"only the two required keys", R"({"theme":"Dark","connection_mode":"Global"})", global},
      {"lacking only language",
       R"({"access_token":"at","refresh_token":null,"theme":"Dark","connection_mode":"Global","last_server_id":-7,)"
       R"("auto_select_server":false,"proxy_mode":{"tun_enabled":false,"mixed_enabled":true,"mixed_port":7890},)"
       R"("window_position":[-1920,0]})",
       no_language},
      {"unknown keys at both levels",
       R"({"theme":"Dark","future":{"a":[1,2]},"connection_mode":"Global",)"
       R"("proxy_mode":{"tun_enabled":true,"extra":1,"mixed_enabled":false,"mixed_port":1080}})",
       global},
      {"keys in another order", R"({"connection_mode":"Global","theme":"Dark","window_position":null})", global},
  };
  for (const auto& c : cases) {
    auto read = from_json(c.text);
    ASSERT_TRUE(read.has_value()) << c.why << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.why;
  }
}

}  // namespace
