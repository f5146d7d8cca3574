#pragma once

#include <string_view>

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
// The record with its key as text; the latency travels apart (see `latency_json`).
nlohmann::json to_json(const ServerInfo& server);
// A latency as the view reads it: null untested, "timeout", or milliseconds.
nlohmann::json latency_json(const std::optional<std::uint64_t>& latency_ms);
nlohmann::json to_json(const UserProfileState& profile);
nlohmann::json to_json(const storage::ProxyMode& mode);
nlohmann::json to_json(const updater::UpdateState& update);
// What the view needs of the pending update: how many files and whether it is mandatory.
nlohmann::json to_json(const updater::UpdateData& pending);

std::string_view theme_name(storage::Theme theme);
std::string_view connection_mode_name(storage::ConnectionMode mode);

}  // namespace kestrune::app
