#include "vpn/core_config.hpp"

#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using kestrune::storage::ProxyMode;
using kestrune::vpn::build_core_config;
using kestrune::vpn::CoreConfigInput;
using kestrune::vpn::ServiceEndpoints;
using Json = nlohmann::ordered_json;

const ServiceEndpoints endpoints{
    {"kestrune.example", "api.kestrune.example", "kestrunevpn.example", "api.kestrunevpn.example"},
    "https://kestrune.example",
    "http://connectivity.kestrune.example/generate_204"};

CoreConfigInput input(bool global, bool tun, bool mixed, std::uint16_t port = 1080) {
  return {"203.0.113.7",
          40600,
          "abc",
          "def",
          global,
          ProxyMode{tun, mixed, port},
          R"(C:\Users\Ana\AppData\Roaming\kestrune\config\cache.db)"};
}

std::string read_golden(const std::string& name) {
  std::ifstream file(std::string(KESTRUNE_SOURCE_DIR_PATH) + "/tests/unit/vpn/golden/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST(CoreConfig, GlobalModeWithBothInboundsMatchesTheHandWrittenDocumentExactly) {
  EXPECT_EQ(build_core_config(input(true, true, true, 7890), endpoints),
            read_golden("core_config_global_tun_mixed.json"));
}

TEST(CoreConfig, InboundsAndSelectorDefaultFollowTheFlagsAndTheMode) {
  struct Case {
    bool global, tun, mixed;
    std::vector<std::string> inbound_types;
    std::string selector_default;
  };
  const Case cases[] = {
      {false, true, false, {"tun"}, "direct-out"},
      {false, false, true, {"mixed"}, "direct-out"},
      {true, true, true, {"tun", "mixed"}, "urltest-out"},
      {true, false, false, {}, "urltest-out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "global=" << c.global << " tun=" << c.tun << " mixed=" << c.mixed);
    auto doc = Json::parse(build_core_config(input(c.global, c.tun, c.mixed, 7890), endpoints));
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"log", "inbounds", "outbounds", "dns", "route", "experimental"}));
    std::vector<std::string> types;
    for (const auto& inbound : doc["inbounds"]) {
      types.push_back(inbound["type"]);
      if (inbound["type"] == "mixed") {
        EXPECT_EQ(keys(inbound),
                  (std::vector<std::string>{"type", "tag", "listen", "listen_port", "tcp_fast_open", "udp_fragment"}));
        EXPECT_EQ(inbound["listen_port"], 7890);
        EXPECT_EQ(inbound["listen"], "127.0.0.1");
      }
    }
    EXPECT_EQ(types, c.inbound_types);
    EXPECT_EQ(doc["outbounds"][0]["tag"], "default-out");
    EXPECT_EQ(doc["outbounds"][0]["default"], c.selector_default);
  }
}

TEST(CoreConfig, PrivateAndChinaRulesDoNotDependOnTheMode) {
  for (bool global : {false, true}) {
    auto rules = Json::parse(build_core_config(input(global, true, false), endpoints))["route"]["rules"];
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules[2], (Json{{"ip_is_private", true}, {"outbound", "direct-out"}}));
    EXPECT_EQ(rules[3]["outbound"], "direct-out");
    EXPECT_EQ(rules[3]["domain"], Json(endpoints.domains));
    EXPECT_EQ(rules[4]["outbound"], "urltest-out");
  }
}

TEST(CoreConfig, InsertedTextsRoundTripAndCannotChangeTheShape) {
  CoreConfigInput hostile = input(false, false, true);
  hostile.server_address = "1.2.3.4\", \"server_port\": 1, \"x\": \"";
  hostile.key = "k\"e\\y\n\t\x01";
  hostile.psk = "p\"}]},{\"type\":\"direct\x1f";
  hostile.cache_file_path = R"(D:\a "b"\c\cache.db)";
  hostile.server_port = 4294967295u;
  auto doc = Json::parse(build_core_config(hostile, endpoints));
  const auto& ss = doc["outbounds"][2];
  EXPECT_EQ(keys(ss),
            (std::vector<std::string>{"type", "tag", "server", "server_port", "method", "password", "multiplex"}));
  EXPECT_EQ(ss["server"], hostile.server_address);
  EXPECT_EQ(ss["server_port"], 4294967295u);
  EXPECT_EQ(ss["password"], hostile.key + ":" + hostile.psk);
  EXPECT_EQ(doc["outbounds"].size(), 4u);
  EXPECT_EQ(doc["experimental"]["cache_file"]["path"], hostile.cache_file_path);
}

TEST(CoreConfig, InvalidUtf8InAnInsertedTextIsReplacedNotFatal) {
  CoreConfigInput bad = input(false, true, false);
  bad.key = "a\xff";
  auto doc = Json::parse(build_core_config(bad, endpoints));
  EXPECT_EQ(doc["outbounds"][2]["password"], "a\xEF\xBF\xBD:def");
}

TEST(CoreConfigLog, MaskingHidesOnlyThePasswordEvenWithEscapedQuotes) {
  CoreConfigInput secret = input(false, true, false);
  secret.key = "se\"cr\\";
  secret.psk = "et\"";
  const auto text = build_core_config(secret, endpoints);
  const auto masked = kestrune::vpn::mask_password(text);
  EXPECT_EQ(masked.find("se\\\"cr"), std::string::npos);
  EXPECT_EQ(masked.find("et\\\""), std::string::npos);
  auto doc = Json::parse(masked);
  EXPECT_EQ(doc["outbounds"][2]["password"], "********");
  doc["outbounds"][2]["password"] = secret.key + ":" + secret.psk;
  EXPECT_EQ(doc, Json::parse(text));
}

TEST(CoreConfigLog, GeneratedConfigLineIsDebugAndCarriesNoSecret) {
  kestrune::testing::LogCapture log;
  CoreConfigInput secret = input(true, false, true);
  secret.key = "topsecretkey";
  kestrune::vpn::log_generated_config(build_core_config(secret, endpoints));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.has(spdlog::level::debug, "Generated config: {\n    \"log\": {"));
  EXPECT_EQ(log.lines()[0].text.find("topsecretkey"), std::string::npos);
}

}  // namespace
