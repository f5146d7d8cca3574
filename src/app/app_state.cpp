/*
 * Builds the start-up services one after another. The settings come first because the API client
 * is made from them, and a later service is made only when its builder is set. An update manager
 * that cannot be made ends the build early, so the caller must look at `startup_error` before
 * using the result. `builders.connection` is not called here.
 */
#include "app/app_state.hpp"

#include "log/log.hpp"

namespace kestrune::app {

AppState build_app_state(const SettingsLoader& load_settings, const ServiceBuilders& builders) {
  auto start = log::Clock::now();
  spdlog::info("[State] Starting AppState initialization...");
  AppState state;
  state.storage = load_settings();
  spdlog::info("[State] Storage initialized ({}ms)", log::elapsed_ms(start));
  if (builders.api_client) {
    // The loader must have returned a non-null pointer by now, since it is dereferenced here.
    state.api_client = builders.api_client(*state.storage);
    spdlog::info("[State] ApiClient initialized ({}ms)", log::elapsed_ms(start));
  }
  if (builders.vpn_manager) {
    state.vpn_manager = builders.vpn_manager();
    spdlog::info("[State] VpnManager initialized ({}ms)", log::elapsed_ms(start));
  }
  if (builders.update_manager) {
    auto manager = builders.update_manager();
    if (!manager) {
      spdlog::error("Failed to create UpdateManager: {}", manager.error());
      state.startup_error = "Failed to create UpdateManager";
      return state;
    }
    state.update_manager = std::move(*manager);
    spdlog::info("[State] UpdateManager initialized ({}ms)", log::elapsed_ms(start));
  }
  return state;
}

}  // namespace kestrune::app
