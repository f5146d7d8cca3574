/*
 * Drives the tunnel through one procedure at a time and publishes the result to the store and the
 * panel state. `start` and `run` both claim the busy flag through `begin`, hand over to `perform`,
 * and release the flag in `end`, which also launches a disconnect queued during a restore.
 * Connect, reconnect and restore share `establish`, which obtains keys, configures the core and
 * starts it, while failures go through `fail` to either a panel notice or the error state. The
 * status and probe passes run beside the procedures, so values read before a `co_await` may be out
 * of date after it.
 */
#include "connection/connection_service.hpp"

#include <array>
#include <string_view>

#include <asio/co_spawn.hpp>

#include "connection/status_snapshot.hpp"
#include "log/log.hpp"

namespace kestrune::connection {
namespace {

// Only the key server's own answer asks for a renewed sign-in, never a network failure.
bool asks_for_renewal(const vpn::UdpClientError& error) { return vpn::says_sign_in_expired(error); }

// Needs `server.ip` to be set, which `establish` checks before it gets here. Any mode other than
// `Global` gives `global_mode` false.
vpn::CoreConfigInput config_input(const ServerTarget& server, const vpn::ConnectionKeys& keys,
                                  const ConnectionSettings& settings) {
  return vpn::CoreConfigInput{
      .server_address = *server.ip,
      .server_port = server.tunnel_port,
      .key = keys.key,
      .psk = keys.psk,
      .global_mode = settings.connection_mode == storage::ConnectionMode::Global,
      .proxy_mode = settings.proxy_mode,
      .cache_file_path = settings.cache_db_path,
  };
}

app::VpnState connected(const ServerTarget& server, std::int64_t connection_id) {
  return app::vpn_state::Connected{server.name.value_or("Unknown"), connection_id};
}

const char* procedure_name(Procedure procedure) {
  switch (procedure) {
    case Procedure::Connect:
      return "connect";
    case Procedure::Disconnect:
      return "disconnect";
    case Procedure::Reconnect:
      return "reconnect";
    case Procedure::Restore:
      return "restore";
  }
  return "procedure";
}

}  // namespace

ConnectionService::ConnectionService(app::Store& store, asio::any_io_executor app, ConnectionDeps deps)
    : store_(store), app_(std::move(app)), deps_(std::move(deps)) {}

// Copies the key and target out, so a procedure or probe does not hold the store's server pointer
// across a `co_await`.
std::optional<ConnectionService::Selected> ConnectionService::selected() const {
  const auto* server = components::selected_server(store_);
  if (!server) return std::nullopt;
  return Selected{server->key, components::server_target(server->record)};
}

bool ConnectionService::start(Procedure procedure) {
  if (busy()) {
    // Only the automatic restore gives way; what the user started runs to its end.
    if (procedure != Procedure::Disconnect || running_ != Procedure::Restore) return false;
    // The intent changes now, not when the queued disconnect runs, so readers of `intent()` see
    // the wish at once. Asking again during the same restore only sets the same flag, so one
    // disconnect follows.
    intent_ = intent::Disconnected{};
    disconnect_queued_ = true;
    return true;
  }
  // Claimed before the task is spawned: a second `start` made before the coroutine's first step
  // already finds `busy()` true.
  begin(procedure);
  auto self = shared_from_this();
  asio::co_spawn(
      app_, [self, procedure] { return self->perform(procedure); },
      [self, procedure](std::exception_ptr error) {
        // The completion handler runs after a normal end and after an exception alike, so a failed
        // task also gives up the busy flag. The captured `self` keeps the service alive until
        // then.
        self->end(procedure);
        if (!error) return;
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          spdlog::error("[Connection] {} task failed: {}", procedure_name(procedure), e.what());
        }
      });
  return true;
}

asio::awaitable<bool> ConnectionService::run(Procedure procedure) {
  // While busy this returns the answer of `start` without waiting. True then means that a
  // disconnect was queued behind a restore, not that it has finished.
  if (busy()) co_return start(procedure);
  begin(procedure);
  // A destructor releases the flag, so `end` also runs when `perform` throws.
  struct Done {
    ConnectionService& service;
    Procedure procedure;
    ~Done() { service.end(procedure); }
  } done{*this, procedure};
  co_await perform(procedure);
  co_return true;
}

void ConnectionService::begin(Procedure procedure) {
  running_ = procedure;
  tell(procedure, Phase::Started);
}

void ConnectionService::end(Procedure procedure) {
  // Cleared before the listeners hear `Finished`, so one of them may start the next procedure from
  // its callback. In that case `busy()` is true again below, and a queued disconnect waits for the
  // `end` of that procedure.
  running_.reset();
  tell(procedure, Phase::Finished);
  if (disconnect_queued_ && !busy()) {
    disconnect_queued_ = false;
    start(Procedure::Disconnect);
  }
}

void ConnectionService::tell(Procedure procedure, Phase phase) {
  // A listener may unwatch while running: walk a copy.
  auto listeners = procedure_listeners_;
  for (const auto& [id, listener] : listeners) listener(procedure, phase);
}

std::uint64_t ConnectionService::watch_procedures(ProcedureListener listener) {
  // Both listener maps draw ids from this counter. It starts at 1, so 0 is not given to the first
  // listener and can stand for "not watching".
  auto id = next_listener_++;
  procedure_listeners_.emplace(id, std::move(listener));
  return id;
}

void ConnectionService::set_network_available(bool available) {
  auto panel = panel_;
  panel.network_down = !available;
  if (!available) panel.timeout_count = 0;
  set_panel(std::move(panel));
}

asio::awaitable<void> ConnectionService::perform(Procedure procedure) {
  // Keeps the service alive across the awaits below, even if its other owners let go.
  auto self = shared_from_this();
  // The selection as it is when the procedure starts.
  auto server = selected();
  auto target = server ? std::optional(server->target) : std::nullopt;
  switch (procedure) {
    case Procedure::Connect:
      // Without a selection the earlier intent stays, and `connect` reports the missing server.
      if (target) intent_ = intent::Connected{*target};
      co_await connect(std::move(target));
      break;
    case Procedure::Disconnect:
      intent_ = intent::Disconnected{};
      co_await disconnect();
      break;
    case Procedure::Reconnect:
      if (target) intent_ = intent::Connected{*target};
      co_await reconnect(std::move(target));
      break;
    case Procedure::Restore:
      // Takes its server from the intent rather than from `target`, so a selection changed since
      // the connect does not move the restored tunnel to another server.
      co_await restore();
      break;
  }
}

std::uint64_t ConnectionService::watch_panel(std::function<void()> listener) {
  auto id = next_listener_++;
  panel_listeners_.emplace(id, std::move(listener));
  return id;
}

void ConnectionService::set_panel(PanelState panel) {
  // An unchanged state wakes no listener, so callers can copy the panel, edit it and set it
  // without checking for a difference first.
  if (panel == panel_) return;
  panel_ = std::move(panel);
  // A listener may unwatch while running: walk a copy.
  auto listeners = panel_listeners_;
  for (const auto& [id, listener] : listeners) listener();
}

void ConnectionService::reset_watch() {
  auto panel = panel_;
  panel.timeout_count = 0;
  panel.show_timeout_dialog = false;
  set_panel(std::move(panel));
}

// A notice leaves the published tunnel state as it was; any other cause replaces it with `Error`.
// The text is built here in the store's current language and is stored as finished text.
void ConnectionService::fail(ConnectionFailure failure) {
  if (is_notice(failure.cause)) {
    auto panel = panel_;
    panel.notice = std::move(failure);
    set_panel(std::move(panel));
  } else {
    store_.set_vpn(app::vpn_state::Error{failure_text(failure, i18n::translations(store_.language()))});
  }
  reset_watch();
}

asio::awaitable<void> ConnectionService::connect(std::optional<ServerTarget> server) {
  if (!server) {
    fail(ConnectionFailure::of(FailureCause::NoServerSelected));
    co_return;
  }
  store_.set_vpn(app::vpn_state::Connecting{});
  set_panel(PanelState{});
  auto established = co_await establish(*server);
  if (!established) {
    fail(std::move(established.error()));
    co_return;
  }
  store_.set_vpn(connected(*server, *established));
}

asio::awaitable<void> ConnectionService::reconnect(std::optional<ServerTarget> server) {
  // The core is stopped before the target is checked, so a reconnect without a selection still
  // takes the old tunnel down and then ends in `Error`.
  co_await stop_core();
  if (!server) {
    fail(ConnectionFailure::of(FailureCause::ServerAddressUnknown));
    co_return;
  }
  auto established = co_await establish(*server);
  if (!established) {
    fail(std::move(established.error()));
    co_return;
  }
  store_.set_vpn(connected(*server, *established));
}

asio::awaitable<void> ConnectionService::restore() {
  const auto* wanted = std::get_if<intent::Connected>(&intent_);
  if (!wanted) co_return;
  // A copy is needed: a disconnect accepted during the awaits below replaces `intent_`, which
  // would leave `wanted` dangling.
  auto server = wanted->server;
  co_await stop_core();
  // A disconnect asked for while the core stopped wins over starting it again.
  if (disconnect_queued_) co_return;
  store_.set_vpn(app::vpn_state::Connecting{});
  auto established = co_await establish(server);
  if (!established) {
    fail(std::move(established.error()));
    co_return;
  }
  store_.set_vpn(connected(server, *established));
}

asio::awaitable<void> ConnectionService::disconnect() {
  co_await stop_core();
  // Published even if the stop failed; `stop_core` has then left a notice in the panel beside this
  // state.
  store_.set_vpn(app::vpn_state::Disconnected{});
}

// Returns the connection id that came with the keys. Each step returns at its first failure, and
// publishing the outcome is left to the caller.
asio::awaitable<std::expected<std::int64_t, ConnectionFailure>> ConnectionService::establish(
    const ServerTarget& server) {
  using Failed = std::unexpected<ConnectionFailure>;
  if (!server.ip) co_return Failed(ConnectionFailure::of(FailureCause::ServerAddressUnknown));
  spdlog::info("Connecting to server: {} ({}:{}, ping_port: {})", server.name.value_or("unknown"), *server.ip,
               server.tunnel_port, server.key_port);

  auto settings = deps_.settings();
  if (!settings.access_token) co_return Failed(ConnectionFailure::of(FailureCause::NotSignedIn));
  // The token is passed by reference into `settings`, so `settings` must not be reassigned until
  // this await is over.
  auto keys = co_await request_keys(server, *settings.access_token);
  if (!keys) co_return Failed(std::move(keys.error()));

  // Read again: a renewal may have changed the store, and the modes may have changed meanwhile.
  settings = deps_.settings();
  auto document = vpn::build_core_config(config_input(server, *keys, settings), deps_.endpoints);
  vpn::log_generated_config(document);

  spdlog::info("Setting VPN config...");
  auto configured = co_await deps_.manager->set_config(std::move(document));
  if (!configured) {
    spdlog::error("Failed to set config: {}", configured.error().display());
    co_return Failed(ConnectionFailure::core(FailureCause::CoreConfigFailed, configured.error()));
  }

  spdlog::info("Starting VPN...");
  auto started = co_await deps_.manager->start();
  if (started) {
    spdlog::info("VPN started successfully");
    co_return keys->connection_id;
  }
  spdlog::error("Failed to start VPN: {}", started.error().display());
  // Asked for only after a failed start, so the failure text can add the core's own account to the
  // error.
  auto message = co_await deps_.manager->get_message();
  if (!message.empty()) spdlog::error("LibBox message: {}", message);
  co_return Failed(ConnectionFailure::core(FailureCause::CoreStartFailed, started.error(), std::move(message)));
}

// Makes at most two key requests with one renewal between them. An expired sign-in reported by the
// second request is returned as `KeyExchangeFailed` and does not lead to another renewal.
asio::awaitable<std::expected<vpn::ConnectionKeys, ConnectionFailure>> ConnectionService::request_keys(
    const ServerTarget& server, const std::string& token) {
  using Failed = std::unexpected<ConnectionFailure>;
  spdlog::info("Requesting connection keys via UDP...");
  auto keys = co_await deps_.udp->request_connection_keys(*server.ip, token, server.key_port);
  if (keys) {
    spdlog::info("Got connection keys, connection_id: {}", keys->connection_id);
    co_return *keys;
  }
  if (!asks_for_renewal(keys.error())) {
    spdlog::error("Failed to get connection keys: {}", keys.error().display());
    co_return Failed(ConnectionFailure::key_exchange(keys.error()));
  }
  spdlog::info("Token validation failed (err: {}), attempting refresh...", keys.error().display());
  auto renewed = co_await deps_.renewer->refresh_token();
  if (!renewed) {
    spdlog::error("Failed to refresh token: {}", api::debug_name(renewed.error()));
    co_return Failed(ConnectionFailure::of(FailureCause::SessionExpired));
  }
  spdlog::info("Token refreshed successfully, retrying UDP connection...");
  // Uses the token from the renewal's answer directly, without reading the settings again.
  keys = co_await deps_.udp->request_connection_keys(*server.ip, renewed->access_token, server.key_port);
  if (!keys) {
    spdlog::error("Failed to get connection keys (retry): {}", keys.error().display());
    co_return Failed(ConnectionFailure::key_exchange(keys.error()));
  }
  spdlog::info("Got connection keys after refresh, connection_id: {}", keys->connection_id);
  co_return *keys;
}

// Leaves the state at `Disconnecting`; the calling procedure publishes what follows. A failed stop
// does not end the procedure, and its notice survives `reset_watch`, which clears only the timeout
// count and the dialog flag.
asio::awaitable<void> ConnectionService::stop_core() {
  store_.set_vpn(app::vpn_state::Disconnecting{});
  auto stopped = co_await deps_.manager->stop();
  if (!stopped) {
    auto panel = panel_;
    panel.notice = ConnectionFailure::core(FailureCause::CoreStopFailed, stopped.error());
    set_panel(std::move(panel));
  }
  reset_watch();
  store_.set_traffic({});
}

asio::awaitable<void> ConnectionService::update_status() {
  if (!std::holds_alternative<app::vpn_state::Connected>(store_.vpn())) co_return;
  // Nothing when the core is not running or not loaded.
  auto answer = co_await deps_.manager->status();
  // Stays empty when the answer is missing or empty, and default figures then replace the previous
  // ones instead of leaving them on show.
  std::optional<app::TrafficStats> stats;
  if (answer && !answer->empty()) stats = parse_status(*answer);
  // The state may have changed while the core answered; only a live tunnel shows figures.
  if (!std::holds_alternative<app::vpn_state::Connected>(store_.vpn())) co_return;
  store_.set_traffic(stats.value_or(app::TrafficStats{}));
}

asio::awaitable<void> ConnectionService::probe_selected() {
  // Read before the ping, so a tunnel that comes up while the ping is under way does not have that
  // result counted against it.
  const bool was_connected = std::holds_alternative<app::vpn_state::Connected>(store_.vpn());
  std::optional<bool> succeeded;
  if (auto server = selected(); server && server->target.ip) {
    auto result = co_await deps_.udp->ping_server(*server->target.ip, server->target.key_port);
    // The key was taken together with the probed address, so the latency goes to that server even
    // if the selection changed during the ping.
    store_.set_server_latency(server->key, result ? *result : app::latency_timeout);
    succeeded = result.has_value();
  }
  // Copied after the ping, so a notice or network change made meanwhile is not overwritten by an
  // older panel.
  auto panel = panel_;
  if (panel.network_down) {
    // Nothing answers without a network; that is no sign of a dead tunnel.
    panel.timeout_count = 0;
  } else if (was_connected && succeeded) {
    if (*succeeded) {
      panel.timeout_count = 0;
    } else {
      ++panel.timeout_count;
      // Failures must be consecutive: fail, fail, success, fail leaves the count at 1. A success
      // clears the count but not a dialog flag already set, which `reset_watch` clears.
      if (panel.timeout_count >= timeout_dialog_from && !panel.show_timeout_dialog) panel.show_timeout_dialog = true;
    }
  } else {
    panel.timeout_count = 0;
  }
  set_panel(std::move(panel));
}

asio::awaitable<void> ConnectionService::status_loop(std::function<bool()> running) {
  auto self = shared_from_this();
  for (;;) {
    co_await update_status();
    // Checked after the pass and again after the sleep, so a stop during either one prevents
    // another sleep or pass. The first pass runs without asking `running`.
    if (!running()) co_return;
    co_await deps_.sleeper->sleep(deps_.interval);
    if (!running()) co_return;
  }
}

asio::awaitable<void> ConnectionService::probe_loop(std::function<bool()> running) {
  // Holds the service for as long as the loop lives, so the loop ends through `running` and not by
  // the owner dropping its pointer.
  auto self = shared_from_this();
  for (;;) {
    co_await probe_selected();
    if (!running()) co_return;
    co_await deps_.sleeper->sleep(deps_.interval);
    if (!running()) co_return;
  }
}

}  // namespace kestrune::connection
