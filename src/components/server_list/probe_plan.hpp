#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/state.hpp"

namespace kestrune::components {

// Where a server answers probes: its address text and probe port.
struct ProbeTarget {
  std::string ip;
  std::uint32_t port = 40500;
  auto operator<=>(const ProbeTarget&) const = default;
};

// Which probes one pass sends: one per distinct target, with the list positions that
// share its answer in the order met, and the positions of servers without an address.
struct ProbePlan {
  std::map<ProbeTarget, std::vector<std::size_t>> groups;
  std::vector<std::size_t> no_address;

  // Every task sends exactly one message, so this many never makes a sender wait.
  std::size_t messages() const { return groups.size() + (no_address.empty() ? 0 : 1); }
  std::size_t channel_capacity() const { return messages() == 0 ? 1 : messages(); }
};

// The i-th server contributes positions[i]; an empty `ip` text still counts as an address.
ProbePlan plan_probes(std::span<const app::ServerInfo> servers, std::span<const std::size_t> positions);
// Each server at its own index.
ProbePlan plan_probes(std::span<const app::ServerInfo> servers);

// The first measured server in list order, replaced only by a strictly lower latency.
// Plans play no part.
std::optional<std::size_t> best_server(std::span<const app::ServerInfo> servers);

// Positions as the debug lines show them: "[0, 3]".
std::string positions_text(std::span<const std::size_t> positions);

}  // namespace kestrune::components
