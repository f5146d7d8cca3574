#pragma once

#include <libayatana-appindicator/app-indicator.h>

#include <expected>
#include <string>

namespace kestrune::platform::linux_desktop {

// The functions of libayatana-appindicator3 that the tray icon uses. The library (and the menu
// libraries it brings along) is opened when the first icon is made, after the window has
// painted: loaded with the program, it lengthened every symbol lookup of the start-up.
struct IndicatorLibrary {
  decltype(&app_indicator_new) new_indicator;
  decltype(&app_indicator_set_icon_theme_path) set_icon_theme_path;
  decltype(&app_indicator_set_icon_full) set_icon_full;
  decltype(&app_indicator_set_title) set_title;
  decltype(&app_indicator_set_status) set_status;
  decltype(&app_indicator_get_menu) get_menu;
  decltype(&app_indicator_set_menu) set_menu;
};

// Opens the library at `file` and resolves every function; the loader's error text otherwise.
// The library stays loaded for the rest of the process.
std::expected<IndicatorLibrary, std::string> load_indicator_library(const std::string& file);

// The process's copy of the system's library, opened on the first call.
const std::expected<IndicatorLibrary, std::string>& indicator_library();

}  // namespace kestrune::platform::linux_desktop
