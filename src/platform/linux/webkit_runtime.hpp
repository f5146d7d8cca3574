#pragma once

#include <filesystem>
#include <string_view>

#include "platform/web_runtime.hpp"

namespace kestrune::platform::linux_desktop {

// The package that provides the engine and its helpers on Debian, where the project's packages
// come from.
inline constexpr std::string_view webkit_package = "libwebkit2gtk-4.1-0";

// WebKitGTK counts as installed when its web process helper is present next to the library.
class WebKitRuntime final : public WebRuntime {
 public:
  explicit WebKitRuntime(std::filesystem::path helper_folder);
  std::optional<std::string> version() override;
  WebEngineComponent component() const override;

 private:
  std::filesystem::path helper_folder_;
};

}  // namespace kestrune::platform::linux_desktop
