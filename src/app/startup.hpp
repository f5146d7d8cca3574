#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "i18n/translations.hpp"
#include "platform/dialogs.hpp"
#include "platform/display.hpp"
#include "platform/elevation.hpp"
#include "platform/single_instance.hpp"
#include "platform/url_opener.hpp"
#include "platform/web_runtime.hpp"
#include "storage/storage.hpp"

namespace kestrune::app {

struct StartupPlatform {
  platform::Display& display;
  platform::Elevation& elevation;
  platform::Dialogs& dialogs;
  platform::SingleInstance& single_instance;
  platform::WebRuntime& web_runtime;
  platform::UrlOpener& url_opener;
};

struct StartupConfig {
  std::function<std::shared_ptr<storage::Storage>()> load_settings;
  std::optional<std::filesystem::path> data_dir;  // the per-user data folder, if the platform names one
  std::string runtime_download_url;
};

// What the process does after the guards: launch the window, or end (with code 0, or 1 when
// there is no display to show a window on).
struct StartupDecision {
  bool launch = false;
  std::optional<std::filesystem::path> web_data_dir;
  bool no_display = false;
};

// The guards before any window exists: a display, TUN privileges, one instance, the web engine.
// Without a display nothing else is asked or changed: the permission question could not be
// shown, and its silent No would turn TUN off for good.
StartupDecision run_startup(StartupPlatform platform, const StartupConfig& config);

// What the user is told when the rights for TUN could not be had.
std::string_view elevation_failure_text(const i18n::Translations& texts, platform::ElevationError error);

// The TUN privilege check alone. True when the process should end for the elevated copy.
bool check_tun_privileges(StartupPlatform platform, storage::Storage& settings);

}  // namespace kestrune::app
