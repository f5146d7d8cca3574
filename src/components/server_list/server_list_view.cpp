/*
 * Turns the server list, the page's state and the translations into the JSON the page draws.
 * Sorting works on list positions rather than copies of servers: latency_order and region_groups
 * return positions, and server_item writes them out as the index that a select command is checked
 * against. Latency texts come from row_ping and group_ping, which the feed also uses for its
 * overlays, so an overlaid row reads the same as a rebuilt one.
 */
#include "components/server_list/server_list_view.hpp"

#include <algorithm>
#include <map>
#include <variant>

#include <fmt/format.h>

#include "components/server_display/server_display.hpp"

namespace kestrune::components {
namespace {

// 0 measured, 1 timed out, 2 untested.
int latency_rank(std::optional<std::uint64_t> latency) {
  if (app::is_measurement(latency)) return 0;
  return latency ? 1 : 2;
}

// A missing text becomes an explicit null, so the key is present in the view either way.
nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json shown_json(const app::ShownLatency& shown) { return {{"text", shown.text}, {"class", shown.css_class}}; }

// `position` is the place in the stored list, not the row on screen. Index and key go out together
// so that a later select can tell whether the list has changed. Without `details`, flag and
// country stay null; the region view shows the flag on the group instead.
nlohmann::json server_item(const app::Store& store, std::span<const app::ServerInfo> servers, std::size_t position,
                           std::uint64_t level, bool details, const i18n::Translations& tr) {
  const auto& server = servers[position];
  const auto& record = server.record;
  const bool selected = store.selected_server() == server.key;
  const bool locked = is_locked(record, level);

  nlohmann::json button;
  // Selected is tested before locked, so a selected server above the user's level shows as
  // selected, though its "locked" field is still true.
  if (selected) {
    button = {{"class", "select-btn selected"}, {"label", tr.servers_selected()}};
  } else if (locked) {
    button = {{"class", "select-btn locked"}, {"label", tr.servers_upgrade()}};
  } else {
    button = {{"class", "select-btn"}, {"label", tr.servers_select()}};
  }

  nlohmann::json item = {
      {"index", position},
      {"key", std::to_string(server.key)},
      {"class", selected ? "server-item selected" : "server-item"},
      // The untranslated word: a nameless server is a data fault, not an interface text.
      {"name", record.name.value_or("Unknown")},
      {"tier_icon", plan_icon(server_tier(record))},
      {"ping", shown_json(row_ping(tr, server.latency_ms))},
      {"ping_label", tr.stats_latency()},
      {"button", std::move(button)},
      {"locked", locked},
      {"flag", nullptr},
      {"country", nullptr},
  };
  if (details) {
    item["flag"] = flag_for(record.country_code);
    item["country"] = record.country.value_or(std::string(tr.servers_unknown()));
  }
  return item;
}

nlohmann::json upgrade_dialog(const ServerListState& state, const i18n::Translations& tr) {
  if (!state.upgrade_open) return nullptr;
  // Raises a plan of 0 to 1; both read as the free plan, which has no icon. A required plan of 3
  // gives the gem icon and the plus name.
  const auto plan = std::max<std::uint64_t>(state.required_plan, 1);
  return {
      {"icon", "🔒"},
      {"title", tr.upgrade_required_title()},
      {"prefix", tr.upgrade_requires_prefix()},
      {"tier", fmt::format("{} {}", plan_icon(plan), plan_name(tr, plan))},
      {"suffix", tr.upgrade_membership_suffix()},
      {"cancel", tr.cancel()},
      {"upgrade", tr.upgrade_now()},
  };
}

}  // namespace

// Until a profile is loaded the level is 1, so servers of tier 2 and up show as locked and those
// of tier 0 or 1 as open.
std::uint64_t user_level(const app::UserProfileState& profile) {
  const auto* loaded = std::get_if<app::profile_state::Loaded>(&profile);
  if (!loaded) return 1;
  return static_cast<std::uint64_t>(loaded->profile.vpn.plan);
}

// A record without a tier counts as 0, which no level can be below, so such a server is never
// locked.
std::uint64_t server_tier(const app::ServerRecord& record) {
  return record.tier ? static_cast<std::uint64_t>(*record.tier) : 0;
}

// The user's own tier is included: level 2 opens tiers 0 to 2 and locks tier 3.
bool is_locked(const app::ServerRecord& record, std::uint64_t level) { return server_tier(record) > level; }

std::string_view plan_icon(std::uint64_t plan) {
  switch (plan) {
    case 2:
      return "⭐";
    case 3:
      return "💎";
    case 4:
      return "👑";
    default:
      return "";
  }
}

std::string_view plan_name(const i18n::Translations& tr, std::uint64_t plan) {
  switch (plan) {
    case 2:
      return tr.plan_basic();
    case 3:
      return tr.plan_plus();
    case 4:
      return tr.plan_ultimate();
    default:
      return tr.plan_free();
  }
}

// Uses only the primary class. LatencyView::css_class() would add the secondary one, so the two
// are not interchangeable.
app::ShownLatency row_ping(const i18n::Translations& tr, std::optional<std::uint64_t> latency_ms) {
  auto label = latency_label(tr, latency_ms);
  return {std::move(label.text), "ping-value " + label.primary};
}

// Given the result of group_best, a group whose servers have all timed out has no value and is
// labelled like an untested one.
app::ShownLatency group_ping(const i18n::Translations& tr, std::optional<std::uint64_t> best_ms) {
  auto label = latency_label(tr, best_ms);
  return {std::move(label.text), "region-ping " + label.primary};
}

// Sorts positions by rank, then measured ones by latency. Latencies of none, 80, timed out and 30
// give the order 3, 1, 2, 0. The sort is stable, so equal entries keep their list order.
std::vector<std::size_t> latency_order(std::span<const app::ServerInfo> servers) {
  std::vector<std::size_t> order(servers.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& la = servers[a].latency_ms;
    const auto& lb = servers[b].latency_ms;
    const auto ra = latency_rank(la), rb = latency_rank(lb);
    if (ra != rb) return ra < rb;
    // Only rank 0 is compared by value; two timed-out or two untested servers count as equal, and
    // an untested one has no value to read.
    return ra == 0 && *la < *lb;
  });
  return order;
}

// Groups by city, with servers lacking one under the translated unknown word. The map orders
// groups by the bytes of their names, and a group exists only once a server is added, so none is
// empty. Members with latencies of none, 50, timed out and 20 come out as 3, 1, 0, 2.
std::vector<ServerGroup> region_groups(std::span<const app::ServerInfo> servers, const i18n::Translations& tr) {
  std::map<std::string, std::vector<std::size_t>> by_name;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    auto name = servers[i].record.city.value_or(std::string(tr.servers_unknown()));
    by_name[std::move(name)].push_back(i);
  }
  std::vector<ServerGroup> groups;
  groups.reserve(by_name.size());
  for (auto& [name, members] : by_name) {
    // Timed-out and untested servers stay mixed, in list order, after the measured ones.
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      const auto& la = servers[a].latency_ms;
      const auto& lb = servers[b].latency_ms;
      const bool ma = app::is_measurement(la), mb = app::is_measurement(lb);
      if (ma != mb) return ma;
      return ma && *la < *lb;
    });
    groups.push_back({name, std::move(members)});
  }
  return groups;
}

// Looks through all members instead of taking the first: during a pass the feed keeps groups
// sorted by older latencies, so the fastest may be anywhere. Gives nothing when no member is
// measured.
std::optional<std::uint64_t> group_best(std::span<const app::ServerInfo> servers, const ServerGroup& group) {
  std::optional<std::uint64_t> best;
  for (auto position : group.members) {
    const auto& latency = servers[position].latency_ms;
    if (app::is_measurement(latency) && (!best || *latency < *best)) best = latency;
  }
  return best;
}

// Fills in the fields shared by both views first, then either rows or groups; the other array
// stays empty. While loading, both stay empty.
nlohmann::json server_list_view(const app::Store& store, const ServerListState& state, const i18n::Translations& tr) {
  const auto& servers = store.servers();
  const auto level = user_level(store.profile());
  const bool latency = state.view == ListView::Latency;

  nlohmann::json view = {
      {"title", tr.servers_title()},
      {"auto_select",
       {{"class", store.auto_select() ? "auto-select-btn active" : "auto-select-btn"},
        {"label", tr.servers_auto_select()},
        {"active", store.auto_select()}}},
      {"refresh", tr.servers_refresh()},
      {"tabs", nlohmann::json::array({
                   {{"view", "Latency"},
                    {"label", tr.servers_sort_latency()},
                    {"active", latency},
                    {"class", latency ? "tab-btn active" : "tab-btn"}},
                   {{"view", "Region"},
                    {"label", tr.servers_sort_region()},
                    {"active", !latency},
                    {"class", latency ? "tab-btn" : "tab-btn active"}},
               })},
      {"view", latency ? "Latency" : "Region"},
      {"error", optional_text(state.error)},
      {"loading", state.loading},
      {"loading_text", tr.loading()},
      {"rows", nlohmann::json::array()},
      {"groups", nlohmann::json::array()},
      {"upgrade", upgrade_dialog(state, tr)},
      {"latency_revision", store.latency_overlay().revision},
  };
  // Only the shown view is built: a list of a thousand servers is redrawn on every result.
  if (state.loading) return view;
  if (latency) {
    auto& rows = view["rows"];
    for (auto position : latency_order(servers)) rows.push_back(server_item(store, servers, position, level, true, tr));
    return view;
  }
  auto& groups = view["groups"];
  for (const auto& group : region_groups(servers, tr)) {
    // A collapsed group still sends its count and best latency; only its server items are left
    // out.
    const bool collapsed = state.collapsed.contains(group.name);
    nlohmann::json items = nlohmann::json::array();
    if (!collapsed) {
      for (auto position : group.members) items.push_back(server_item(store, servers, position, level, false, tr));
    }
    // front() relies on region_groups giving no empty group. The members are sorted, so the flag
    // is that of the fastest measured server, or of the first in list order when none is measured.
    groups.push_back({
        {"name", group.name},
        {"collapsed", collapsed},
        {"arrow_class", collapsed ? "region-arrow collapsed" : "region-arrow"},
        {"flag", flag_for(servers[group.members.front()].record.country_code)},
        {"count", fmt::format("({})", group.members.size())},
        {"ping", shown_json(group_ping(tr, group_best(servers, group)))},
        {"servers", std::move(items)},
    });
  }
  return view;
}

}  // namespace kestrune::components
