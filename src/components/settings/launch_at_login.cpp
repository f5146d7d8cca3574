/*
 * Keeps the system's autostart entry in step with the stored preference. A change writes the entry
 * first and the preference second, so a failed save can be answered by reversing the entry.
 */
#include "components/settings/launch_at_login.hpp"

#include "log/log.hpp"

namespace kestrune::components {

std::expected<void, std::string> apply_launch_at_login(platform::Autostart& autostart, app::Settings& settings,
                                                       bool enabled) {
  auto changed = enabled ? autostart.enable() : autostart.disable();
  if (!changed) return std::unexpected(changed.error());
  auto saved =
      settings.update_preferences([enabled](storage::Preferences& stored) { stored.launch_at_login = enabled; });
  if (!saved) {
    // The entry goes back to what the stored choice says.
    (void)(enabled ? autostart.disable() : autostart.enable());
    return std::unexpected(saved.error().message);
  }
  return {};
}

void refresh_launch_at_login(platform::Autostart& autostart, const app::Settings& settings) {
  // When the choice is off nothing is touched, so an existing entry is not removed here.
  if (!settings.preferences().launch_at_login) return;
  if (auto written = autostart.enable(); !written) {
    spdlog::error("Failed to update the autostart entry: {}", written.error());
  }
}

}  // namespace kestrune::components
