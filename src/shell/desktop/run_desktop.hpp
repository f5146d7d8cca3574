#pragma once

#include <memory>
#include <span>

#include "platform/dialogs.hpp"
#include "platform/elevation.hpp"
#include "platform/url_opener.hpp"
#include "shell/ui_bundle.hpp"

namespace kestrune::shell::desktop {

// The desktop client: start-up guards, then the window, the tray and the core until the
// tray's Exit. Runs on the main thread, which becomes the window thread. Returns the exit code.
// `restarted`: started by the instance it replaces, which may still be exiting.
int run_desktop(std::span<const BundleFile> files, bool restarted = false);

// The platform's own services for the browser mode, which runs no window toolkit.
struct HostServices {
  std::unique_ptr<platform::UrlOpener> url_opener;
  std::unique_ptr<platform::Elevation> elevation;
  std::unique_ptr<platform::Dialogs> dialogs;
};
HostServices host_services();

// The argument a replacing instance is started with.
inline constexpr const char* restarted_argument = "--restarted";

}  // namespace kestrune::shell::desktop
