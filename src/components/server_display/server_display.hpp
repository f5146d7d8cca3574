#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "app/store.hpp"
#include "i18n/translations.hpp"

namespace kestrune::components {

// What the home page and the server list show of a server, and where a connection to it goes.

inline constexpr std::uint16_t default_key_port = 40500;
inline constexpr std::uint16_t default_tunnel_port = 40600;

// The fields of a server record the connection procedures read.
struct ServerTarget {
  std::optional<std::string> name;
  std::optional<std::string> ip;
  std::uint16_t key_port = default_key_port;        // `ping_port`
  std::uint16_t tunnel_port = default_tunnel_port;  // `connect_port`, else `port`
  bool operator==(const ServerTarget&) const = default;
};

ServerTarget server_target(const app::ServerRecord& record);

// The list entry of the selected server, if one is selected and listed.
const app::ServerInfo* selected_server(const app::Store& store);

// Regional-indicator flag of a two-letter country code; "🌐" for anything else.
std::string flag_for(std::optional<std::string_view> country_code);

struct LatencyView {
  std::string text;
  std::string primary;    // good, medium, bad or empty
  std::string secondary;  // ping-timeout or empty
  std::string css_class() const { return "ping-value " + primary + " " + secondary; }
  bool operator==(const LatencyView&) const = default;
};
// "Testing..." while unmeasured, "Timeout" (bad), else the milliseconds classed good / medium / bad.
LatencyView latency_label(const i18n::Translations& tr, std::optional<std::uint64_t> latency_ms);

}  // namespace kestrune::components
