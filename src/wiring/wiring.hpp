#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "app/app_state.hpp"
#include "app/page_model.hpp"
#include "platform/autostart.hpp"
#include "platform/dialogs.hpp"
#include "platform/elevation.hpp"
#include "platform/url_opener.hpp"
#include "platform/window.hpp"

namespace kestrune::helper_client {
class TunnelHelper;
}

namespace kestrune::wiring {

// The program's services over the loaded settings store: API client, VPN manager, updater.
// A stop request on `stop` ends their transfers in flight, so shutdown does not wait for them.
// The VPN manager runs documents with the TUN inbound in `helper` unless this process may create
// TUN devices itself; without a helper (Windows restarts the whole program elevated instead) every
// document runs in this process.
app::ServiceBuilders service_builders(asio::any_io_executor pool, std::stop_token stop = {},
                                      std::shared_ptr<helper_client::TunnelHelper> helper = nullptr);

// The browser host's questions: nobody sees a native dialog there. Tests of the whole program
// answer them with KESTRUNE_TEST_DIALOG_ANSWER=yes|no (each logged as "[Dialog] ..."); without
// it they go to `native`.
std::unique_ptr<platform::Dialogs> browser_dialogs(platform::Dialogs& native);

#ifndef _WIN32
// The tunnel helper of this run, started through pkexec when first authorised.
std::shared_ptr<helper_client::TunnelHelper> tunnel_helper();
// What "restart elevated" does on Linux: authorise (start) that helper.
std::function<std::expected<void, platform::ElevationError>()> authorise_helper(
    std::shared_ptr<helper_client::TunnelHelper> helper);
#endif

// What the pages need from the host they run in.
struct HostServices {
  platform::UrlOpener& opener;
  platform::Elevation& elevation;
  platform::Dialogs& dialogs;
  // Ends this process once an elevated copy has been started.
  std::function<void()> exit_process;
  // The main window, whose position a restart into an update keeps; may be null.
  platform::Window* window = nullptr;
  // What the updated program is started with: nothing for the desktop window.
  std::vector<std::string> restart_arguments;
};

// The program's page models, shared by the desktop and the browser host.
app::PageRegistry page_registry(HostServices host);

// Starting the client with the user's session, for the running program; null when the program
// or the user's folders cannot be found.
std::shared_ptr<platform::Autostart> session_autostart();

// Brings a wanted autostart entry up to date with the running program; the work runs on `pool`.
void refresh_autostart(std::shared_ptr<app::Settings> settings, asio::any_io_executor pool);

// The website's address: KESTRUNE_WEB_BASE when it is a safe base, else the build's.
std::string web_base_url();

}  // namespace kestrune::wiring
