#include "platform/linux/indicator_library.hpp"

#include "platform/dynamic_library.hpp"

namespace kestrune::platform::linux_desktop {

std::expected<IndicatorLibrary, std::string> load_indicator_library(const std::string& file) {
  // Kept loaded: the icon's objects and their signal handlers live in it until the process ends.
  return load_functions<IndicatorLibrary>(file, [](FunctionResolver& get, IndicatorLibrary& api) {
    get(api.new_indicator, "app_indicator_new");
    get(api.set_icon_theme_path, "app_indicator_set_icon_theme_path");
    get(api.set_icon_full, "app_indicator_set_icon_full");
    get(api.set_title, "app_indicator_set_title");
    get(api.set_status, "app_indicator_set_status");
    get(api.get_menu, "app_indicator_get_menu");
    get(api.set_menu, "app_indicator_set_menu");
  });
}

const std::expected<IndicatorLibrary, std::string>& indicator_library() {
  // The soname comes from the build, which also makes it a dependency of the package.
  static const auto loaded = load_indicator_library(KESTRUNE_TRAY_LIBRARY);
  return loaded;
}

}  // namespace kestrune::platform::linux_desktop
