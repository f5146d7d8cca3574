#pragma once

#include <functional>
#include <memory>

#include "app/settings.hpp"

namespace kestrune::app {

// The long-lived services, built once at start-up and never replaced.
struct AppState {
  std::shared_ptr<Settings> storage;
  // HOOK(api): std::shared_ptr<api::ApiClient> api_client;
  // HOOK(tunnel): std::shared_ptr<vpn::VpnManager> vpn_manager;
  // HOOK(updater): std::shared_ptr<updater::UpdateManager> update_manager;
};

using SettingsLoader = std::function<std::shared_ptr<Settings>()>;

// Builds the services in start-up order, logging each with the time since the start.
AppState build_app_state(const SettingsLoader& load_settings);

}  // namespace kestrune::app
