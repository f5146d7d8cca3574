#include "platform/linux/desktop_notifier.hpp"

#include <libnotify/notify.h>

#include <filesystem>

#include "log/log.hpp"

namespace kestrune::platform::linux_desktop {
namespace {

// A session bus to reach, without letting GIO start one of its own (its X11 autolaunch would
// leave a bus daemon behind on a desktop that has none).
bool session_bus_known() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime != nullptr && std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::string app_name, std::string desktop_entry)
    : app_name_(std::move(app_name)), desktop_entry_(std::move(desktop_entry)) {
  worker_.invoke([this] {
    bus_ = session_bus_known();
    if (!bus_) spdlog::info("[Notify] No session bus: desktop notifications are off");
  });
}

DesktopNotifier::~DesktopNotifier() {
  worker_.invoke_and_wait([this] {
    for (auto*& shown : shown_) {
      if (shown) g_object_unref(shown);
      shown = nullptr;
    }
    if (library_) library_->uninit();
  });
}

bool DesktopNotifier::ready() {
  if (!bus_) return false;
  if (!tried_) {
    tried_ = true;
    // The soname comes from the build, which also makes it a dependency of the package.
    auto loaded = load_notify_library(KESTRUNE_NOTIFY_LIBRARY);
    if (!loaded) {
      spdlog::warn("[Notify] Desktop notifications are off: {}", loaded.error());
    } else if (loaded->init(app_name_.c_str()) != FALSE) {
      library_ = *loaded;
    }
  }
  return library_.has_value();
}

void DesktopNotifier::show(NoticeKind kind, const std::string& title, const std::string& body) {
  worker_.invoke([this, kind, title, body] {
    if (!ready()) return;
    auto*& slot = shown_[static_cast<std::size_t>(kind)];
    auto* notification = static_cast<NotifyNotification*>(slot);
    if (notification) {
      // The same object again: libnotify asks the service to replace what it showed.
      library_->update(notification, title.c_str(), body.c_str(), nullptr);
    } else {
      notification = library_->new_notification(title.c_str(), body.c_str(), nullptr);
      library_->set_hint(notification, "desktop-entry", g_variant_new_string(desktop_entry_.c_str()));
      slot = notification;
    }
    GError* error = nullptr;
    if (!library_->show(notification, &error)) {
      // No service on this desktop: nothing is shown, and the log says why once per attempt.
      spdlog::warn("[Notify] Notification not shown: {}", error ? error->message : "unknown");
      g_clear_error(&error);
    }
  });
}

}  // namespace kestrune::platform::linux_desktop
