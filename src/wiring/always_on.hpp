#pragma once

#include <memory>

#include <asio/any_io_executor.hpp>

#include "app/app.hpp"
#include "notices/desktop_notices.hpp"
#include "platform/notifier.hpp"
#include "platform/system_events.hpp"
#include "recovery/recovery_watcher.hpp"

namespace kestrune::wiring {

// What keeps the client connected and tells the user so: the recovery after sleep and network
// changes, the desktop notifications and the connect on launch. Made and destroyed on the app
// thread, after and before the application.
class AlwaysOn {
 public:
  struct Platform {
    std::unique_ptr<platform::SystemEvents> events;
    std::shared_ptr<platform::Notifier> notifier;
  };
  AlwaysOn(app::App& app, asio::any_io_executor app_thread, asio::any_io_executor pool, Platform platform,
           recovery::RecoveryTiming timing = {});
  ~AlwaysOn();

  const recovery::RecoveryWatcher* recovery() const { return recovery_.get(); }

 private:
  Platform platform_;
  std::shared_ptr<recovery::RecoveryWatcher> recovery_;
  std::shared_ptr<notices::DesktopNotices> notices_;
};

// The session's own watchers and notification service.
AlwaysOn::Platform session_platform();

}  // namespace kestrune::wiring
