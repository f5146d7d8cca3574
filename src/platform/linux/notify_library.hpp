#pragma once

#include <libnotify/notify.h>

#include <expected>
#include <string>

namespace kestrune::platform::linux_desktop {

// The functions of libnotify that desktop notifications use. The library is opened with the
// first notification: most runs show none, and loaded with the program it lengthened every
// symbol lookup of the start-up.
struct NotifyLibrary {
  decltype(&notify_init) init;
  decltype(&notify_uninit) uninit;
  decltype(&notify_notification_new) new_notification;
  decltype(&notify_notification_update) update;
  decltype(&notify_notification_set_hint) set_hint;
  decltype(&notify_notification_show) show;
};

// Opens the library at `file` and resolves every function; the loader's error text otherwise.
// The library stays loaded for the rest of the process.
std::expected<NotifyLibrary, std::string> load_notify_library(const std::string& file);

}  // namespace kestrune::platform::linux_desktop
