/*
 * Carries out the connection procedures as coroutines, plus single steps for the status and probe
 * loops. A connection goes from the server record to an address, then to keys fetched over UDP
 * with the access token, then to a core configuration, and last to the started core. Progress is
 * written to the store's VPN state, while `panel_` holds the time-out count, the dialog flag and
 * an error text. Other work can run at each `co_await`, so several values are read again after
 * one.
 */
#include "components/connection_panel/connection_session.hpp"

#include <array>
#include <string_view>

#include "components/connection_panel/server_record.hpp"
#include "components/connection_panel/status_snapshot.hpp"
#include "log/log.hpp"

namespace kestrune::components {
namespace {

constexpr std::string_view privilege_hint = "请尝试以管理员/Root权限运行程序";

bool mentions_missing_privilege(const std::string& text) {
  return text.find("operation not permitted") != std::string::npos ||
         text.find("permission denied") != std::string::npos;
}

// Dereferences `target.ip`, so callers must have ruled out a missing address first.
vpn::CoreConfigInput config_input(const ServerTarget& target, const vpn::ConnectionKeys& keys,
                                  const ConnectionSettings& settings) {
  return vpn::CoreConfigInput{
      .server_address = *target.ip,
      .server_port = target.tunnel_port,
      .key = keys.key,
      .psk = keys.psk,
      .global_mode = settings.connection_mode == storage::ConnectionMode::Global,
      .proxy_mode = settings.proxy_mode,
      .cache_file_path = settings.cache_db_path,
  };
}

app::VpnState connected(const ServerTarget& target, std::int64_t connection_id) {
  return app::vpn_state::Connected{target.name.value_or("Unknown"), connection_id};
}

}  // namespace

ConnectionSession::ConnectionSession(app::Store& store, ConnectionDeps deps) : store_(store), deps_(std::move(deps)) {}

i18n::Translations ConnectionSession::texts() const { return i18n::translations(store_.language()); }

// An equal state is dropped without a call to the listener. The listener runs after the
// assignment, so it can read the new state through `panel()`.
void ConnectionSession::set_panel(PanelState panel) {
  if (panel == panel_) return;
  panel_ = std::move(panel);
  if (panel_listener_) panel_listener_();
}

// Both fields change in one copy, so the listener is called at most once. An error text already in
// the panel stays.
void ConnectionSession::reset_timeout() {
  auto panel = panel_;
  panel.timeout_count = 0;
  panel.show_timeout_dialog = false;
  set_panel(std::move(panel));
}

// The common end of a failed procedure: the text goes into the store's VPN state, not into the
// panel, and the time-out watch starts over.
void ConnectionSession::fail(std::string text) {
  store_.set_vpn(app::vpn_state::Error{std::move(text)});
  reset_timeout();
}

// Once past the check for a server, the state is `Connecting` until the procedure ends in either
// `Connected` or `fail`. With no server the VPN state is left alone and only the panel gets an
// error.
asio::awaitable<void> ConnectionSession::connect(std::optional<nlohmann::json> server) {
  auto tr = texts();
  if (!server) {
    auto panel = panel_;
    panel.error_message = std::string(tr.error_select_server_first());
    panel.timeout_count = 0;
    panel.show_timeout_dialog = false;
    set_panel(std::move(panel));
    co_return;
  }

  store_.set_vpn(app::vpn_state::Connecting{});
  // A default state also drops the error text of an earlier attempt, which `reset_timeout` would
  // keep.
  set_panel(PanelState{});

  auto target = server_target(*server);
  if (!target.ip) {
    fail(std::string(tr.error_server_ip_unknown()));
    co_return;
  }
  spdlog::info("Connecting to server: {} ({}:{}, ping_port: {})", target.name.value_or("unknown"), *target.ip,
               target.tunnel_port, target.key_port);

  // A snapshot: the token in it stays the old one even if a renewal follows below.
  auto settings = deps_.settings();
  if (!settings.access_token) {
    fail(std::string(tr.error_not_logged_in()));
    co_return;
  }

  spdlog::info("Requesting connection keys via UDP...");
  auto keys = co_await deps_.udp->request_connection_keys(*target.ip, *settings.access_token, target.key_port);
  if (keys) {
    spdlog::info("Got connection keys, connection_id: {}", keys->connection_id);
  } else {
    auto text = keys.error().display();
    // Only an expired sign-in is worth a renewal; any other key failure is final. There is one
    // retry, and its failure is final as well.
    if (!vpn::says_sign_in_expired(keys.error())) {
      spdlog::error("Failed to get connection keys: {}", text);
      fail(text);
      co_return;
    }
    spdlog::info("Token validation failed (err: {}), attempting refresh...", text);
    auto renewed = co_await deps_.renewer->refresh_token();
    if (!renewed) {
      spdlog::error("Failed to refresh token: {}", api::debug_name(renewed.error()));
      fail(std::string(tr.error_session_expired()));
      co_return;
    }
    spdlog::info("Token refreshed successfully, retrying UDP connection...");
    // Uses the token from the renewal's answer, since `settings` still holds the one that was
    // turned down.
    keys = co_await deps_.udp->request_connection_keys(*target.ip, renewed->access_token, target.key_port);
    if (!keys) {
      auto retry_text = keys.error().display();
      spdlog::error("Failed to get connection keys (retry): {}", retry_text);
      fail(retry_text);
      co_return;
    }
    spdlog::info("Got connection keys after refresh, connection_id: {}", keys->connection_id);
  }

  // Read again: a renewal may have changed the store, and the modes may have changed meanwhile.
  settings = deps_.settings();
  auto document = vpn::build_core_config(config_input(target, *keys, settings), deps_.endpoints);
  vpn::log_generated_config(document);

  spdlog::info("Setting VPN config...");
  // The core must have its configuration before `start`. The document is moved away here, which is
  // why it is logged above.
  auto configured = co_await deps_.manager->set_config(std::move(document));
  if (!configured) {
    spdlog::error("Failed to set config: {}", configured.error().display());
    fail(configured.error().display());
    co_return;
  }

  spdlog::info("Starting VPN...");
  auto started = co_await deps_.manager->start();
  if (started) {
    spdlog::info("VPN started successfully");
    store_.set_vpn(connected(target, keys->connection_id));
    co_return;
  }
  auto text = started.error().display();
  spdlog::error("Failed to start VPN: {}", text);
  // The core's own message is put in brackets after the error: "A" and "B" become "A (B)". The
  // privilege check then sees the joined text, so either part can bring up the hint.
  auto message = co_await deps_.manager->get_message();
  if (!message.empty()) {
    spdlog::error("LibBox message: {}", message);
    text += " (" + message + ")";
  }
  if (mentions_missing_privilege(text)) {
    text += "\n";
    text += privilege_hint;
  }
  fail(std::move(text));
}

// Leaves the store at `Disconnecting`, so the caller must set the state that follows. `disconnect`
// sets `Disconnected`, and `reconnect` ends in `Connected` or an error.
asio::awaitable<void> ConnectionSession::stop_core() {
  store_.set_vpn(app::vpn_state::Disconnecting{});
  auto stopped = co_await deps_.manager->stop();
  // Copied after the wait, so that panel changes made while the core was stopping are not
  // overwritten.
  auto panel = panel_;
  if (!stopped) panel.error_message = stopped.error().display();
  panel.timeout_count = 0;
  panel.show_timeout_dialog = false;
  set_panel(std::move(panel));
  store_.set_traffic({});
}

asio::awaitable<void> ConnectionSession::disconnect() {
  co_await stop_core();
  store_.set_vpn(app::vpn_state::Disconnected{});
}

// Stops first and checks afterwards: with no usable server or token the old tunnel has already
// been told to stop, and the state becomes an error. Unlike `connect`, it does not renew an
// expired token, and the state stays `Disconnecting` until the outcome is known.
asio::awaitable<void> ConnectionSession::reconnect(std::optional<nlohmann::json> server) {
  auto tr = texts();
  co_await stop_core();

  // No server gives an empty target, which then fails the same address check as a record without
  // one.
  auto target = server ? server_target(*server) : ServerTarget{};
  if (!target.ip) {
    fail(std::string(tr.error_server_ip_unknown()));
    co_return;
  }
  auto settings = deps_.settings();
  if (!settings.access_token) {
    fail(std::string(tr.error_not_logged_in()));
    co_return;
  }
  auto keys = co_await deps_.udp->request_connection_keys(*target.ip, *settings.access_token, target.key_port);
  if (!keys) {
    fail(keys.error().display());
    co_return;
  }
  auto document = vpn::build_core_config(config_input(target, *keys, settings), deps_.endpoints);
  auto configured = co_await deps_.manager->set_config(std::move(document));
  if (!configured) {
    fail(configured.error().display());
    co_return;
  }
  auto started = co_await deps_.manager->start();
  if (!started) {
    auto message = co_await deps_.manager->get_message();
    if (!message.empty()) spdlog::error("LibBox message: {}", message);
    fail(started.error().display());
    co_return;
  }
  store_.set_vpn(connected(target, keys->connection_id));
}

asio::awaitable<void> ConnectionSession::update_status() {
  if (!std::holds_alternative<app::vpn_state::Connected>(store_.vpn())) co_return;
  // Nothing when the core is not running or not loaded.
  auto answer = co_await deps_.manager->status();
  std::optional<app::TrafficStats> stats;
  if (answer && !answer->empty()) stats = parse_status(*answer);
  // The state may have changed while the core answered; only a live tunnel shows figures.
  if (!std::holds_alternative<app::vpn_state::Connected>(store_.vpn())) co_return;
  // A missing, empty or unparsable answer sets the figures to zero instead of keeping the last
  // ones.
  store_.set_traffic(stats.value_or(app::TrafficStats{}));
}

// Probes with or without a tunnel, since the latency is shown either way, but counts failures only
// if the tunnel was up when the probe began.
asio::awaitable<void> ConnectionSession::probe_selected() {
  const bool was_connected = std::holds_alternative<app::vpn_state::Connected>(store_.vpn());
  // Stays empty when no probe took place, which is different from a failed one.
  std::optional<bool> succeeded;
  if (const auto* server = selected_server(store_)) {
    // The key and target are copied because `server` points into the store's list, which may
    // change during the wait.
    auto key = server->key;
    auto target = server_target(server->record);
    if (target.ip) {
      auto result = co_await deps_.udp->ping_server(*target.ip, target.key_port);
      store_.set_server_latency(key, result ? *result : app::latency_timeout);
      succeeded = result.has_value();
    }
  }
  auto panel = panel_;
  // Counts consecutive failures: after 299 of them, one more makes 300 and opens the dialog, while
  // one success goes back to 0. Without a tunnel or a probe the count is 0 too.
  if (was_connected && succeeded) {
    if (*succeeded) {
      panel.timeout_count = 0;
    } else {
      ++panel.timeout_count;
      if (panel.timeout_count >= 300 && !panel.show_timeout_dialog) panel.show_timeout_dialog = true;
    }
  } else {
    panel.timeout_count = 0;
  }
  set_panel(std::move(panel));
}

}  // namespace kestrune::components
