/*
 * Reports the WebKitGTK library's version, but only after finding its helper programs in the given
 * folder.
 */
#include "platform/linux/webkit_runtime.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <webkit2/webkit2.h>

namespace kestrune::platform::linux_desktop {

WebKitRuntime::WebKitRuntime(std::filesystem::path helper_folder) : helper_folder_(std::move(helper_folder)) {}

std::optional<std::string> WebKitRuntime::version() {
  for (const char* helper : {"WebKitWebProcess", "WebKitNetworkProcess"}) {
    // One helper missing or not executable is enough to report the engine as absent, even though
    // the library itself is loaded and could state its version.
    if (::access((helper_folder_ / helper).c_str(), X_OK) != 0) return std::nullopt;
  }
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

WebEngineComponent WebKitRuntime::component() const {
  return {.name = "WebKitGTK 4.1", .short_name = "WebKitGTK 4.1", .package = std::string(webkit_package)};
}

}  // namespace kestrune::platform::linux_desktop
