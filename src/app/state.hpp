#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/generated/models/server_models.hpp"
#include "api/generated/models/user_models.hpp"

namespace kestrune::app {

struct LoggedOut {
  bool operator==(const LoggedOut&) const = default;
};
struct LoggedIn {
  std::string username;  // empty, with user_id 0, when restored from a stored token
  std::int64_t user_id = 0;
  bool operator==(const LoggedIn&) const = default;
};
using AuthState = std::variant<LoggedOut, LoggedIn>;

namespace vpn_state {
struct Disconnected {
  bool operator==(const Disconnected&) const = default;
};
struct Connecting {
  bool operator==(const Connecting&) const = default;
};
struct Connected {
  std::string server;
  std::int64_t connection_id = 0;
  bool operator==(const Connected&) const = default;
};
struct Disconnecting {
  bool operator==(const Disconnecting&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
}  // namespace vpn_state
using VpnState = std::variant<vpn_state::Disconnected, vpn_state::Connecting, vpn_state::Connected,
                              vpn_state::Disconnecting, vpn_state::Error>;

struct TrafficStats {
  std::int64_t upload_total = 0;
  std::int64_t download_total = 0;
  std::uint64_t memory = 0;
  std::uint32_t connections = 0;
  bool operator==(const TrafficStats&) const = default;
};

// The latency marker every reader takes as "timed out".
inline constexpr std::uint64_t latency_timeout = std::numeric_limits<std::uint64_t>::max();

// Readers take any value with the top bit set as the marker, so only the rest are measurements.
inline constexpr bool is_measurement(std::optional<std::uint64_t> latency_ms) {
  return latency_ms.has_value() && (*latency_ms >> 63) == 0;
}

// A server record of the service as the client keeps it: the list answer's fields, with
// every port checked once, when the answer is read, to lie in 1..65535 (absent otherwise).
// Each field has its `{}` so that a designated initialiser may name only some.
struct ServerRecord {
  std::optional<std::int64_t> id{};
  std::optional<api::models::ServerType> type{};
  std::optional<api::models::Plan> tier{};
  std::optional<std::string> name{};
  std::optional<std::string> country_code{};
  std::optional<std::string> country{};
  std::optional<std::string> region{};
  std::optional<std::string> city{};
  std::optional<double> load_percent{};
  std::optional<std::string> domain{};
  std::optional<std::string> ip{};
  std::optional<std::uint16_t> port{};
  std::optional<std::uint16_t> openvpn_port{};
  std::optional<std::uint16_t> api_port{};
  std::optional<std::uint16_t> ping_port{};
  std::optional<std::uint16_t> connect_port{};
  std::optional<std::int64_t> connection{};
  std::optional<std::int64_t> connection_limit{};
  std::optional<bool> is_customization{};
  bool operator==(const ServerRecord&) const = default;
};

// One entry of the server list: the service's server record, its server key and the
// measured latency (absent while unmeasured).
struct ServerInfo {
  ServerRecord record;
  std::int64_t key = 0;
  std::optional<std::uint64_t> latency_ms;
  bool operator==(const ServerInfo&) const = default;
};

namespace profile_state {
struct Loading {
  bool operator==(const Loading&) const = default;
};
struct Loaded {
  api::models::ProfileResponseModel profile;
  bool operator==(const Loaded&) const = default;
};
struct Failed {
  std::string error;
  bool operator==(const Failed&) const = default;
};
}  // namespace profile_state
using UserProfileState = std::variant<profile_state::Loading, profile_state::Loaded, profile_state::Failed>;

}  // namespace kestrune::app
