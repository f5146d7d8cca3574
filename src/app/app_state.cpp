#include "app/app_state.hpp"

#include "log/log.hpp"

namespace kestrune::app {

AppState build_app_state(const SettingsLoader& load_settings) {
  auto start = log::Clock::now();
  spdlog::info("[State] Starting AppState initialization...");
  AppState state;
  state.storage = load_settings();
  spdlog::info("[State] Storage initialized ({}ms)", log::elapsed_ms(start));
  // HOOK(api): build the ApiClient from the API base URL, the client's User-Agent, the stored
  // language and access token and the storage handle, then
  //   spdlog::info("[State] ApiClient initialized ({}ms)", log::elapsed_ms(start));
  // HOOK(tunnel): build the VpnManager (empty, not running), then
  //   spdlog::info("[State] VpnManager initialized ({}ms)", log::elapsed_ms(start));
  // HOOK(updater): build the UpdateManager; on failure start-up ends with
  //   "Failed to create UpdateManager", else
  //   spdlog::info("[State] UpdateManager initialized ({}ms)", log::elapsed_ms(start));
  return state;
}

}  // namespace kestrune::app
