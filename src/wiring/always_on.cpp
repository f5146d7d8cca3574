/*
 * Starts the background helpers that live beside the application and takes them down in a fixed
 * order. The constructor picks the connection service and settings out of the app, then starts
 * recovery, notices and the launch connect independently, each only if what it needs is present.
 * Recovery and notices hold on to the platform objects kept here, which is why teardown releases
 * the users before the platform side.
 */
#include "wiring/always_on.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/app_state.hpp"
#include "components/server_list/server_list_api.hpp"
#include "connect_on_launch/launch_connect.hpp"
#include "connection/connection_service.hpp"
#ifdef _WIN32
#include "platform/windows/system_events.hpp"
#else
#include "platform/linux/desktop_notifier.hpp"
#include "platform/linux/gio_system_events.hpp"
#endif
#include "vpn/udp_client.hpp"

namespace kestrune::wiring {

AlwaysOn::AlwaysOn(app::App& app, asio::any_io_executor app_thread, asio::any_io_executor pool, Platform platform,
                   recovery::RecoveryTiming timing)
    : platform_(std::move(platform)) {
  auto& services = app.services();
  auto service = services.connection;
  // Without a connection service nothing is started, and `recovery()` returns null.
  if (!service) return;
  auto settings = services.storage;
  if (platform_.events) {
    recovery_ = std::make_shared<recovery::RecoveryWatcher>(app_thread, service, timing);
    recovery_->start(*platform_.events);
  }
  // The gate holds questions, not answers: each call reads the current preference and focus. The
  // application is captured by reference and must outlive the notices.
  if (platform_.notifier) {
    notices_ = std::make_shared<notices::DesktopNotices>(
        app.store(), service, platform_.notifier,
        notices::NoticeGate{
            .enabled = [settings] { return settings->preferences().notifications; },
            .window_focused = [&app] { return app.window_focused(); },
        });
    notices_->start();
  }
  if (settings->preferences().connect_on_launch && services.api_client) {
    launch::LaunchConnectDeps deps{
        .api = std::make_shared<components::ClientServerListApi>(*services.api_client),
        .probe = {&app.store(), std::make_shared<vpn::NetworkUdpClient>(), settings, pool},
    };
    // The coroutine runs detached, so this object neither waits for it nor cancels it when
    // destroyed.
    asio::co_spawn(app_thread, launch::connect_on_launch(app.store(), service, std::move(deps)), asio::detached);
  }
}

AlwaysOn::~AlwaysOn() {
  // Member order alone would destroy the notifier before the events; the explicit resets put the
  // events first.
  notices_.reset();
  recovery_.reset();
  // The watchers' threads end before the objects they report to.
  platform_.events.reset();
  platform_.notifier.reset();
}

AlwaysOn::Platform session_platform() {
#ifdef _WIN32
  // Balloons need the notification-area icon, which only the desktop mode has: it brings its own.
  return {.events = std::make_unique<platform::windows::WindowsSystemEvents>(), .notifier = nullptr};
#else
  return {
      .events = std::make_unique<platform::linux_desktop::GioSystemEvents>(),
      .notifier = std::make_shared<platform::linux_desktop::DesktopNotifier>("Kestrune VPN", "com.kestrune.Vpn"),
  };
#endif
}

}  // namespace kestrune::wiring
