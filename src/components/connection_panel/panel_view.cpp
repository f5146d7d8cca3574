/*
 * Turns the store's shared values and the panel's own state into the JSON the page shows. Small
 * functions each settle one part, such as the latency, the status line, the button or the mode
 * badges, and `panel_view` puts their results together. Nothing here changes the store or the
 * panel, so a call may be repeated freely. Texts come already translated, so a change of language
 * needs a new view.
 */
#include "components/connection_panel/panel_view.hpp"

#include "i18n/quantities.hpp"

#include <variant>

#include <fmt/format.h>

namespace kestrune::components {
namespace {

// Joins several lambdas into one visitor. `std::visit` then compiles only if each alternative of
// the state has a matching one, so a new VPN state cannot be forgotten in `status_line`.
template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

// The order matters: no server beats the warning, and the warning beats the last measured latency.
// A count of 29 still shows the ordinary label; 30 shows the warning, with the count given as the
// number of seconds.
LatencyView latency_view(const i18n::Translations& tr, bool server_selected, std::uint64_t timeout_count,
                         std::optional<std::uint64_t> latency_ms) {
  if (!server_selected) return {"--", "", ""};
  if (timeout_count >= timeout_warning_from) {
    auto seconds = i18n::with_seconds(tr.latency_timeout_seconds(), static_cast<std::int64_t>(timeout_count));
    return {"⚠️ " + seconds, "bad", "ping-timeout"};
  }
  return latency_label(tr, latency_ms);
}

// Five states share three style classes: `Disconnecting` looks like `Connecting`, and `Error`
// looks like `Disconnected`. Only the text tells them apart.
StatusLine status_line(const i18n::Translations& tr, const app::VpnState& state) {
  using namespace app::vpn_state;
  return std::visit(overloaded{
                        [&](const Disconnected&) {
                          return StatusLine{std::string(tr.status_disconnected()), "disconnected"};
                        },
                        [&](const Connecting&) {
                          return StatusLine{std::string(tr.status_connecting()), "connecting"};
                        },
                        [&](const Connected& c) {
                          return StatusLine{fmt::format("{}: {}", tr.status_connected(), c.server), "connected"};
                        },
                        [&](const Disconnecting&) {
                          return StatusLine{std::string(tr.status_disconnecting()), "connecting"};
                        },
                        [&](const Error& e) {
                          return StatusLine{fmt::format("{}: {}", tr.status_error(), e.message), "disconnected"};
                        },
                    },
                    state);
}

// The selection is looked at last, so a running tunnel can be disconnected even when no server is
// selected any more. What is left after the first two checks is `Disconnected` or `Error`, and
// from both the button offers to connect.
MainButton main_button(const i18n::Translations& tr, const app::VpnState& state, bool server_selected) {
  using namespace app::vpn_state;
  // A change is under way, so the button is disabled and carries no action.
  if (std::holds_alternative<Connecting>(state) || std::holds_alternative<Disconnecting>(state)) {
    return {"connect-button connecting", std::string(tr.processing()), false, ButtonAction::None};
  }
  if (std::holds_alternative<Connected>(state)) {
    return {"connect-button connected", std::string(tr.disconnect()), true, ButtonAction::Disconnect};
  }
  if (!server_selected) {
    return {"connect-button disconnected", std::string(tr.home_select_server_button()), false, ButtonAction::None};
  }
  return {"connect-button disconnected", std::string(tr.connect()), true, ButtonAction::Connect};
}

// The two proxy flags are independent, so there are four outcomes: both names joined with " + ",
// either one alone, or the text for none.
ModeBadges mode_badges(const i18n::Translations& tr, storage::ConnectionMode connection, storage::ProxyMode proxy) {
  ModeBadges badges;
  badges.connection =
      std::string(connection == storage::ConnectionMode::Global ? tr.settings_mode_global() : tr.settings_mode_smart());
  if (proxy.tun_enabled && proxy.mixed_enabled) {
    badges.proxy = fmt::format("{} + {}", tr.settings_system_proxy(), tr.settings_local_proxy());
  } else if (proxy.tun_enabled) {
    badges.proxy = std::string(tr.settings_system_proxy());
  } else if (proxy.mixed_enabled) {
    badges.proxy = std::string(tr.settings_local_proxy());
  } else {
    badges.proxy = std::string(tr.none());
  }
  return badges;
}

namespace {

// There is no default case, so a compiler can warn when a new action is left out; `None` leaves
// the switch for the final return.
const char* action_name(ButtonAction action) {
  switch (action) {
    case ButtonAction::Connect:
      return "connect";
    case ButtonAction::Disconnect:
      return "disconnect";
    case ButtonAction::None:
      break;
  }
  return "none";
}

}  // namespace

// The top-level keys are the same in each view. A part that does not apply is null rather than
// left out, so a reader can tell it is gone without checking for the key.
nlohmann::json panel_view(const app::Store& store, const PanelState& panel, const i18n::Translations& tr) {
  // Points into the store's list, so it is good only while the store stays unchanged, as it does
  // during this call.
  const auto* server = selected_server(store);
  nlohmann::json view;

  nlohmann::json card;
  if (server) {
    const auto& record = server->record;
    card["flag"] = flag_for(record.country_code);
    // A record may lack its name or country; each falls back to the "unknown" text on its own.
    card["title"] = record.name.value_or(std::string(tr.servers_unknown()));
    card["subtitle"] = record.country.value_or(std::string(tr.servers_unknown()));
  } else {
    card["flag"] = flag_for(std::nullopt);
    card["title"] = std::string(tr.home_select_server());
    card["subtitle"] = std::string(tr.home_click_to_select());
  }
  auto latency = latency_view(tr, server != nullptr, panel.timeout_count, server ? server->latency_ms : std::nullopt);
  card["latency"] = {{"text", latency.text}, {"class", latency.css_class()}};
  card["latency_label"] = std::string(tr.stats_latency());
  view["server_card"] = std::move(card);

  auto status = status_line(tr, store.vpn());
  view["status"] = {{"text", status.text}, {"class", "status-text " + status.state_class}};

  view["network_notice"] = panel.network_down ? nlohmann::json(tr.home_network_unavailable()) : nlohmann::json(nullptr);

  auto badges = mode_badges(tr, store.connection_mode(), store.proxy_mode());
  view["modes"] = {{"connection", badges.connection}, {"proxy", badges.proxy}};

  // Holds only the panel's notice. The message of a VPN `Error` state reaches the page through the
  // status line instead.
  view["error_message"] =
      panel.notice ? nlohmann::json(connection::failure_text(*panel.notice, tr)) : nlohmann::json(nullptr);

  auto button = main_button(tr, store.vpn(), server != nullptr);
  view["button"] = {{"class", button.classes},
                    {"label", button.label},
                    {"enabled", button.enabled},
                    {"action", action_name(button.action)}};

  // Figures still in the store are not shown once the tunnel is no longer connected.
  if (std::holds_alternative<app::vpn_state::Connected>(store.vpn())) {
    const auto& traffic = store.traffic();
    // The explicit `array` fixes the outer list as a JSON array, while the inner lists of key and
    // value pairs become objects.
    view["traffic"] = nlohmann::json::array({
        {{"icon", "⬆️"}, {"value", i18n::format_bytes(traffic.upload_total)}, {"label", tr.stats_upload()}},
        {{"icon", "⬇️"}, {"value", i18n::format_bytes(traffic.download_total)}, {"label", tr.stats_download()}},
        {{"icon", "🔗"}, {"value", fmt::format("{}", traffic.connections)}, {"label", tr.stats_connections()}},
    });
  } else {
    view["traffic"] = nullptr;
  }

  // Opening is decided by the panel's flag alone. The message takes the current count, so its
  // number moves on while the dialog is open.
  if (panel.show_timeout_dialog) {
    view["timeout_dialog"] = {
        {"title", tr.dialog_connection_failed()},
        {"message",
         i18n::with_seconds(tr.dialog_timeout_for_seconds(), static_cast<std::int64_t>(panel.timeout_count))},
        {"disconnect", tr.dialog_disconnect()},
        {"reconnect", tr.dialog_reconnect()},
    };
  } else {
    view["timeout_dialog"] = nullptr;
  }
  view["timeout_count"] = panel.timeout_count;
  return view;
}

}  // namespace kestrune::components
