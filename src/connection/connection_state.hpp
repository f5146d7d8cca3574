#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "components/server_display/server_display.hpp"
#include "connection/connection_failure.hpp"

namespace kestrune::connection {

using components::ServerTarget;

// What the user last asked for; the tunnel's fact is the published `VpnState`.
namespace intent {
struct Disconnected {};
struct Connected {
  ServerTarget server;
};
}  // namespace intent
using Intent = std::variant<intent::Disconnected, intent::Connected>;

// What the home panel shows beside the tunnel state: the dead-tunnel watch and a notice.
struct PanelState {
  std::uint64_t timeout_count = 0;
  bool show_timeout_dialog = false;
  std::optional<ConnectionFailure> notice;
  bool network_down = false;
  bool operator==(const PanelState&) const = default;
};

// From 300 consecutive failed probes while connected the dialog offers to reconnect.
inline constexpr std::uint64_t timeout_dialog_from = 300;

}  // namespace kestrune::connection
