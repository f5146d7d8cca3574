#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/linux/glib_worker.hpp"
#include "platform/linux/notify_library.hpp"
#include "platform/notifier.hpp"

namespace kestrune::platform::linux_desktop {

// Notifications through libnotify on the session bus. Each kind keeps its notification, so
// showing another of that kind replaces the one on screen. The calls run on a GLib thread of
// their own and never hold up the caller; libnotify is opened there with the first one.
class DesktopNotifier final : public Notifier {
 public:
  // `app_name` as the notification service shows it; `desktop_entry` names the desktop file.
  DesktopNotifier(std::string app_name, std::string desktop_entry);
  ~DesktopNotifier() override;
  void show(NoticeKind kind, const std::string& title, const std::string& body) override;

 private:
  // Opens the library and registers the application once; false when notifications are off.
  bool ready();

  GlibWorker worker_;
  std::string app_name_;
  std::string desktop_entry_;
  bool bus_ = false;                      // worker thread only, as the rest below
  bool tried_ = false;                    // the library was opened, or failed to open
  std::optional<NotifyLibrary> library_;  // set once notify_init succeeded
  std::array<void*, 2> shown_{};          // one NotifyNotification per kind, worker thread only
};

}  // namespace kestrune::platform::linux_desktop
