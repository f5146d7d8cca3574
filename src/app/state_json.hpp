#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "storage/storage_data.hpp"
#include "updater/manifest.hpp"
#include "updater/update_state.hpp"

namespace kestrune::app {

// Published forms of the state values. 64-bit integers that may exceed 2^53 travel as
// strings of decimal digits; tagged unions carry their variant in "state".
nlohmann::json to_json(const AuthState& auth);
nlohmann::json to_json(const VpnState& vpn);
nlohmann::json to_json(const TrafficStats& traffic);
// The record's present fields with its key as text; the latency travels apart (see `latency_json`).
nlohmann::json to_json(const ServerInfo& server);
nlohmann::json servers_json(const std::vector<ServerInfo>& servers);
// A latency as the view reads it: null untested, "timeout", or milliseconds.
nlohmann::json latency_json(const std::optional<std::uint64_t>& latency_ms);
// The latencies of the list, position by position.
nlohmann::json latencies_json(const std::vector<ServerInfo>& servers);
// Those at the changed positions, as {"<position>": latency}; all of them without `changed`.
nlohmann::json latencies_patch_json(const std::vector<ServerInfo>& servers, const std::set<std::size_t>* changed);
nlohmann::json selected_server_json(const std::optional<std::int64_t>& key);
// The loaded profile with every field but the VPN account's password, which the view never needs.
nlohmann::json to_json(const UserProfileState& profile);
nlohmann::json to_json(const storage::ProxyMode& mode);
nlohmann::json to_json(const updater::UpdateState& update);
// What the view needs of the pending update: how many files and whether it is mandatory.
nlohmann::json to_json(const updater::UpdateData& pending);
nlohmann::json pending_update_json(const std::optional<updater::UpdateData>& pending);
nlohmann::json window_json(bool visible);

std::string_view theme_name(storage::Theme theme);
std::string_view connection_mode_name(storage::ConnectionMode mode);

}  // namespace kestrune::app
