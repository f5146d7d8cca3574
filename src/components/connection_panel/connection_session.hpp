#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/store.hpp"
#include "components/connection_panel/connection_deps.hpp"
#include "components/connection_panel/panel_view.hpp"
#include "i18n/translations.hpp"

namespace kestrune::components {

// The connection procedures and one step of each loop, over the shared records of the
// store and the panel's own state. Runs on the app thread only.
class ConnectionSession {
 public:
  ConnectionSession(app::Store& store, ConnectionDeps deps);

  const PanelState& panel() const { return panel_; }
  // Called after every change of the panel's state.
  void on_panel_changed(std::function<void()> listener) { panel_listener_ = std::move(listener); }
  // `server` is the selected server's record, or nothing when none is selected.
  asio::awaitable<void> connect(std::optional<app::ServerRecord> server);
  asio::awaitable<void> disconnect();
  asio::awaitable<void> reconnect(std::optional<app::ServerRecord> server);

  // One pass of the status loop and of the probe loop.
  asio::awaitable<void> update_status();
  asio::awaitable<void> probe_selected();

  const ConnectionDeps& deps() const { return deps_; }

 private:
  void set_panel(PanelState panel);
  void reset_timeout();
  // Stops the core (a failure shows as the panel's error) and clears the watch and the figures.
  asio::awaitable<void> stop_core();
  void fail(std::string text);
  i18n::Translations texts() const;

  app::Store& store_;
  ConnectionDeps deps_;
  PanelState panel_;
  std::function<void()> panel_listener_;
};

}  // namespace kestrune::components
