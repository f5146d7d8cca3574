/*
 * Merges servers that share an address and port into one probe, and picks the fastest measured
 * entry for automatic choice.
 */
#include "components/server_list/probe_plan.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "components/server_display/server_display.hpp"

namespace kestrune::components {

// Servers 0 and 3 with the same ip and key port end up in one group [0, 3]; surplus entries of the
// longer span are ignored.
ProbePlan plan_probes(std::span<const app::ServerInfo> servers, std::span<const std::size_t> positions) {
  ProbePlan plan;
  const auto count = std::min(servers.size(), positions.size());
  for (std::size_t i = 0; i < count; ++i) {
    auto target = server_target(servers[i].record);
    if (!target.ip) {
      plan.no_address.push_back(positions[i]);
      continue;
    }
    plan.groups[ProbeTarget{std::move(*target.ip), target.key_port}].push_back(positions[i]);
  }
  return plan;
}

ProbePlan plan_probes(std::span<const app::ServerInfo> servers) {
  std::vector<std::size_t> positions(servers.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  return plan_probes(servers, positions);
}

std::optional<std::size_t> best_server(std::span<const app::ServerInfo> servers) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    // Entries without a measurement are skipped before the comparison, so both dereferences below
    // have a value.
    if (!app::is_measurement(servers[i].latency_ms)) continue;
    if (!best || *servers[i].latency_ms < *servers[*best].latency_ms) best = i;
  }
  return best;
}

std::string positions_text(std::span<const std::size_t> positions) {
  return fmt::format("[{}]", fmt::join(positions, ", "));
}

}  // namespace kestrune::components
