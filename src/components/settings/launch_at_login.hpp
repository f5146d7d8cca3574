#pragma once

#include <expected>
#include <string>

#include "app/settings.hpp"
#include "platform/autostart.hpp"

namespace kestrune::components {

// Writes or removes the autostart entry, then stores the choice in the preferences. Blocking.
// A failure of either leaves the stored choice as it was; the error is the text for the log.
std::expected<void, std::string> apply_launch_at_login(platform::Autostart& autostart, app::Settings& settings,
                                                       bool enabled);

// At start-up: a wanted entry is written again for the program running now, so it follows the
// program when it moves. Blocking; failures are logged.
void refresh_launch_at_login(platform::Autostart& autostart, const app::Settings& settings);

}  // namespace kestrune::components
