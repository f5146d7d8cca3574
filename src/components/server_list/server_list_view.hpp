#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "app/store.hpp"
#include "i18n/translations.hpp"

namespace kestrune::components {

enum class ListView { Latency, Region };

// The server list page's own state; it lives as long as the page.
struct ServerListState {
  bool loading = false;
  std::optional<std::string> error;
  ListView view = ListView::Latency;
  std::set<std::string> collapsed;
  bool upgrade_open = false;
  std::uint64_t required_plan = 0;
  bool operator==(const ServerListState&) const = default;
};

// The profile's plan while a profile is loaded, else 1 (Free).
std::uint64_t user_level(const app::UserProfileState& profile);
// The plan a server requires; 0 without a tier.
std::uint64_t server_tier(const app::ServerRecord& record);
bool is_locked(const app::ServerRecord& record, std::uint64_t level);
// "", "⭐", "💎" or "👑"; plans without an icon (Free, none, unknown) give "".
std::string_view plan_icon(std::uint64_t plan);
std::string_view plan_name(const i18n::Translations& tr, std::uint64_t plan);

// A row's latency and a group header's best latency as shown.
app::ShownLatency row_ping(const i18n::Translations& tr, std::optional<std::uint64_t> latency_ms);
app::ShownLatency group_ping(const i18n::Translations& tr, std::optional<std::uint64_t> best_ms);

// List positions: measured ascending, then timed out, then untested; ties keep list order.
std::vector<std::size_t> latency_order(std::span<const app::ServerInfo> servers);

struct ServerGroup {
  std::string name;
  std::vector<std::size_t> members;  // list positions, measured ascending first, the rest in list order
  bool operator==(const ServerGroup&) const = default;
};
// Groups by city (the translated "Unknown" without one), ordered by name byte by byte.
std::vector<ServerGroup> region_groups(std::span<const app::ServerInfo> servers, const i18n::Translations& tr);
// The lowest measurement of the group; "Testing..." when none has one.
std::optional<std::uint64_t> group_best(std::span<const app::ServerInfo> servers, const ServerGroup& group);

// Everything the page renders, texts included, as published to the view; it names the revision
// of the latency overlay drawn over it.
nlohmann::json server_list_view(const app::Store& store, const ServerListState& state, const i18n::Translations& tr);

}  // namespace kestrune::components
