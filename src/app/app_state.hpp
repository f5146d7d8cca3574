#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "app/settings.hpp"

namespace kestrune::api {
class ApiClient;
}
namespace kestrune::vpn {
class VpnManager;
}
namespace kestrune::updater {
class UpdateManager;
}
namespace kestrune::connection {
class ConnectionService;
}

namespace kestrune::app {

class Store;

// The long-lived services, built once at start-up and never replaced. A service whose
// builder is not given stays empty (tests that do not need it).
struct AppState {
  std::shared_ptr<Settings> storage;
  std::shared_ptr<api::ApiClient> api_client;
  std::shared_ptr<vpn::VpnManager> vpn_manager;
  std::shared_ptr<updater::UpdateManager> update_manager;
  // The connection's one owner; built once the shared values exist, as it writes them.
  std::shared_ptr<connection::ConnectionService> connection;
  // Set when a service could not be built; start-up must end with it.
  std::optional<std::string> startup_error;
};

using SettingsLoader = std::function<std::shared_ptr<Settings>()>;

// How the services after the settings store are made; the program gives the real ones.
struct ServiceBuilders {
  std::function<std::shared_ptr<api::ApiClient>(Settings&)> api_client;
  std::function<std::shared_ptr<vpn::VpnManager>()> vpn_manager;
  std::function<std::expected<std::shared_ptr<updater::UpdateManager>, std::string>()> update_manager;
  std::function<std::shared_ptr<connection::ConnectionService>(AppState& services, Store& store,
                                                               asio::any_io_executor app)>
      connection;
};

// Builds the services in start-up order, logging each with the time since the start.
AppState build_app_state(const SettingsLoader& load_settings, const ServiceBuilders& builders = {});

}  // namespace kestrune::app
