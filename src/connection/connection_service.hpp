#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "app/store.hpp"
#include "connection/connection_deps.hpp"
#include "connection/connection_failure.hpp"
#include "connection/connection_state.hpp"

namespace kestrune::connection {

// Restore is the recovery after sleep or a network change: the core stopped and started again
// towards the server the user asked for, which stays asked for whatever the outcome.
enum class Procedure { Connect, Disconnect, Reconnect, Restore };
enum class Phase { Started, Finished };

// The one owner of the connection for the whole run. It keeps what the user asked for
// (intent) apart from what the tunnel does (the published `VpnState`), runs one procedure
// at a time, and does the status and probe passes for whoever shows them. The home panel,
// and later the tray or the command line, talk to it. Runs on the app thread only.
class ConnectionService : public std::enable_shared_from_this<ConnectionService> {
 public:
  ConnectionService(app::Store& store, asio::any_io_executor app, ConnectionDeps deps);

  // Starts a procedure on the selected server on its own task, which runs to its end
  // whoever started it. Refused (false) while another procedure runs, except a disconnect
  // during a restore: the user's wish to be disconnected wins over the automatic attempt, so
  // it is taken at once and runs as soon as the core has stopped.
  bool start(Procedure procedure);
  // The same, awaited by the caller.
  asio::awaitable<bool> run(Procedure procedure);
  // The one place that says a procedure runs; set from `start` on, not from its first step.
  bool busy() const { return running_.has_value(); }

  const Intent& intent() const { return intent_; }
  // The tunnel's fact, as published.
  const app::VpnState& vpn() const { return store_.vpn(); }
  const PanelState& panel() const { return panel_; }
  // A panel that is shown anew starts from a fresh watch and no notice.
  void reset_panel() {
    PanelState fresh;
    fresh.network_down = panel_.network_down;
    set_panel(std::move(fresh));
  }
  // `listener` runs after every change of the panel state, until unwatched by the returned id.
  std::uint64_t watch_panel(std::function<void()> listener);
  void unwatch_panel(std::uint64_t id) { panel_listeners_.erase(id); }

  // While the network is gone the panel says so and failed probes do not count.
  void set_network_available(bool available);
  bool network_available() const { return !panel_.network_down; }
  // `listener` runs when a procedure starts and when it has finished (the outcome is then the
  // published `VpnState`), until unwatched by the returned id.
  using ProcedureListener = std::function<void(Procedure, Phase)>;
  std::uint64_t watch_procedures(ProcedureListener listener);
  void unwatch_procedures(std::uint64_t id) { procedure_listeners_.erase(id); }

  // One pass of the status loop and of the probe loop, and the loops, which end once
  // `running` says so. When they run is the caller's choice.
  asio::awaitable<void> update_status();
  asio::awaitable<void> probe_selected();
  asio::awaitable<void> status_loop(std::function<bool()> running);
  asio::awaitable<void> probe_loop(std::function<bool()> running);

 private:
  struct Selected {
    std::int64_t key;
    ServerTarget target;
  };
  // The selected server as connect needs it; the one reading of the server record.
  std::optional<Selected> selected() const;

  asio::awaitable<void> perform(Procedure procedure);
  asio::awaitable<void> connect(std::optional<ServerTarget> server);
  asio::awaitable<void> disconnect();
  asio::awaitable<void> reconnect(std::optional<ServerTarget> server);
  asio::awaitable<void> restore();
  // Before a procedure: claims the busy flag; after: releases it and runs a disconnect that
  // arrived meanwhile.
  void begin(Procedure procedure);
  void end(Procedure procedure);
  void tell(Procedure procedure, Phase phase);
  // From a server and a sign-in to a running core: keys (renewing an expired sign-in once),
  // the core's document, its start. Shared by connect and reconnect.
  asio::awaitable<std::expected<std::int64_t, ConnectionFailure>> establish(const ServerTarget& server);
  asio::awaitable<std::expected<vpn::ConnectionKeys, ConnectionFailure>> request_keys(const ServerTarget& server,
                                                                                      const std::string& token);
  // Stops the core (a failure becomes the notice) and clears the watch and the figures.
  asio::awaitable<void> stop_core();
  void fail(ConnectionFailure failure);
  void set_panel(PanelState panel);
  void reset_watch();

  app::Store& store_;
  asio::any_io_executor app_;
  ConnectionDeps deps_;
  Intent intent_;
  PanelState panel_;
  std::optional<Procedure> running_;
  bool disconnect_queued_ = false;
  std::map<std::uint64_t, ProcedureListener> procedure_listeners_;
  std::map<std::uint64_t, std::function<void()>> panel_listeners_;
  std::uint64_t next_listener_ = 1;
};

}  // namespace kestrune::connection
