#pragma once

#include <memory>
#include <span>

#include "launch/options.hpp"
#include "platform/dialogs.hpp"
#include "platform/elevation.hpp"
#include "platform/url_opener.hpp"
#include "shell/ui_bundle.hpp"

namespace kestrune::helper_client {
class TunnelHelper;
}

namespace kestrune::shell::desktop {

// The desktop client: start-up guards, then the window, the tray and the core until the
// tray's Exit. Runs on the main thread, which becomes the window thread. Returns the exit code.
// `restarted`: started by the instance it replaces, which may still be exiting. `hidden`: the
// window is built and loaded but stays unshown until the tray or a later start asks for it.
int run_desktop(std::span<const BundleFile> files, bool restarted = false, bool hidden = false);

// The platform's own services for the browser mode, which runs no window toolkit.
struct HostServices {
  std::unique_ptr<platform::UrlOpener> url_opener;
  // Where the tunnel core runs for a system-wide tunnel when this process may not create one;
  // null where elevation restarts the whole program instead.
  std::shared_ptr<helper_client::TunnelHelper> helper;
  std::unique_ptr<platform::Elevation> elevation;
  std::unique_ptr<platform::Dialogs> native_dialogs;
  // The questions as the browser host asks them (see wiring::browser_dialogs).
  std::unique_ptr<platform::Dialogs> dialogs;
};
HostServices host_services();

// The argument a replacing instance is started with.
inline constexpr const char* restarted_argument = launch::restarted_argument.data();

}  // namespace kestrune::shell::desktop
