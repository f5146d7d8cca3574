#pragma once

#include <filesystem>

#include "platform/web_runtime.hpp"

namespace kestrune::platform::linux_desktop {

// WebKitGTK counts as installed when its web process helper is present next to the library.
class WebKitRuntime final : public WebRuntime {
 public:
  explicit WebKitRuntime(std::filesystem::path helper_folder);
  std::optional<std::string> version() override;

 private:
  std::filesystem::path helper_folder_;
};

}  // namespace kestrune::platform::linux_desktop
