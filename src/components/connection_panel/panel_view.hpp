/*
 * Declares the steps from application state to the panel's JSON, with the small value types that
 * pass between them. Each step takes plain values or const references and returns a new value, so
 * it can be called without a running panel. The defaulted comparisons let a whole result be
 * checked at once.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "app/store.hpp"
#include "components/server_display/server_display.hpp"
#include "connection/connection_state.hpp"
#include "i18n/translations.hpp"
#include "storage/storage_data.hpp"

namespace kestrune::components {

using connection::PanelState;

// From 30 consecutive failed probes the latency shows the time-out warning.
inline constexpr std::uint64_t timeout_warning_from = 30;

LatencyView latency_view(const i18n::Translations& tr, bool server_selected, std::uint64_t timeout_count,
                         std::optional<std::uint64_t> latency_ms);

// `text` is ready to show; `state_class` is only the state's part of the CSS class, and
// `panel_view` puts "status-text " in front of it.
struct StatusLine {
  std::string text;
  std::string state_class;
  bool operator==(const StatusLine&) const = default;
};
StatusLine status_line(const i18n::Translations& tr, const app::VpnState& state);

enum class ButtonAction { None, Connect, Disconnect };
// The defaults describe a button that does nothing. `main_button` keeps `enabled` and `action` in
// step: a disabled button has `None`, an enabled one a real action.
struct MainButton {
  std::string classes;
  std::string label;
  bool enabled = false;
  ButtonAction action = ButtonAction::None;
  bool operator==(const MainButton&) const = default;
};
MainButton main_button(const i18n::Translations& tr, const app::VpnState& state, bool server_selected);

// Both fields hold translated texts for display, not values to compare with the modes.
struct ModeBadges {
  std::string connection;
  std::string proxy;
  bool operator==(const ModeBadges&) const = default;
};
ModeBadges mode_badges(const i18n::Translations& tr, storage::ConnectionMode connection, storage::ProxyMode proxy);

// Everything the panel renders, texts included, as published to the view.
nlohmann::json panel_view(const app::Store& store, const PanelState& panel, const i18n::Translations& tr);

}  // namespace kestrune::components
