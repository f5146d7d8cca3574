// What both pages show of a server and where a connection goes, from the typed record as
// the list answer is read.
#include <gtest/gtest.h>

#include "components/server_display/server_display.hpp"
#include "components/server_list/server_list_api.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace kestrune;
using components::ServerTarget;

// The code is folded to one case, so "de" and "DE" give the same flag. A length of two is not
// enough by itself: "é" is two bytes in UTF-8, yet neither is a letter from A to Z.
TEST(ServerFlag, TwoLetterCodesBecomeRegionalIndicatorsAndEverythingElseTheGlobe) {
  struct Case {
    std::optional<std::string_view> code;
    std::string flag;
  } cases[] = {
      {"de", "🇩🇪"},        {"DE", "🇩🇪"}, {"Us", "🇺🇸"}, {"deu", "🌐"},
      {std::nullopt, "🌐"}, {"", "🌐"},    {"d", "🌐"},   {"é", "🌐"},  // two bytes, one character
  };
  for (const auto& c : cases) EXPECT_EQ(components::flag_for(c.code), c.flag) << c.code.value_or("<none>");
}

// The list answer's ports as the connection and the probes use them: 1..65535 as sent,
// anything else logged and replaced by the default.
TEST(ServerTarget, PortsAreCheckedOnceWhenTheAnswerIsReadAndDefaultWhenAbsentOrOutOfRange) {
  // key_port comes from ping_port or defaults to 40500. tunnel_port takes connect_port, then port,
  // then 40600. The inputs are 32 bits wide so that bad values are still recognisable: narrowed
  // unchecked, 65536 would become 0, -1 would become 65535 and 70000 would become 4464, a
  // plausible port.
  struct Case {
    const char* name;
    std::optional<std::int32_t> ping_port, connect_port, port;
    std::uint16_t key_port, tunnel_port;
    bool warned;
  } cases[] = {
      {"all absent", std::nullopt, std::nullopt, std::nullopt, 40500, 40600, false},
      {"connect_port wins over port", 41000, 42000, 43000, 41000, 42000, false},
      {"port when no connect_port", std::nullopt, std::nullopt, 43000, 40500, 43000, false},
      {"the range ends", 1, 65535, std::nullopt, 1, 65535, false},
      {"zero", 0, std::nullopt, std::nullopt, 40500, 40600, true},
      {"beyond 16 bits", 65536, std::nullopt, std::nullopt, 40500, 40600, true},
      {"negative", std::nullopt, -1, std::nullopt, 40500, 40600, true},
      {"a broken connect_port falls back to port", std::nullopt, 70000, 43000, 40500, 43000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own capture, so a warning from an earlier row cannot satisfy a later one.
    kestrune::testing::LogCapture logs;
    api::models::ServerV2 answer;
    answer.name = "Tokyo 1";
    answer.ip = "10.0.0.1";
    answer.ping_port = c.ping_port;
    answer.connect_port = c.connect_port;
    answer.port = c.port;
    const auto entry = components::server_info(answer);
    EXPECT_EQ(
        components::server_target(entry.record),
        (ServerTarget{.name = "Tokyo 1", .ip = "10.0.0.1", .key_port = c.key_port, .tunnel_port = c.tunnel_port}));
    // Absent ports use the defaults silently; a warning is expected just for a value that was sent
    // and rejected.
    EXPECT_EQ(logs.has(spdlog::level::warn, "Server Tokyo 1: "), c.warned);
  }
}

TEST(ServerLatency, ClassesMeasurementsAndNamesTheUnmeasured) {
  const auto en = i18n::translations(i18n::Language::En);
  // The rows sit on the class borders: 99 is still good, 100 is already medium and 200 is bad. The
  // timeout is a reserved value of the same integer type, so it has to be recognised before a
  // number with "ms" is written.
  struct Case {
    std::optional<std::uint64_t> latency;
    components::LatencyView view;
  } cases[] = {
      {std::nullopt, {"Testing...", "", ""}},
      {99, {"99ms", "good", ""}},
      {100, {"100ms", "medium", ""}},
      {200, {"200ms", "bad", ""}},
      {app::latency_timeout, {"Timeout", "bad", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(components::latency_label(en, c.latency), c.view) << c.view.text;
}

}  // namespace
