#include "platform/linux/notify_library.hpp"

#include "platform/dynamic_library.hpp"

namespace kestrune::platform::linux_desktop {

std::expected<NotifyLibrary, std::string> load_notify_library(const std::string& file) {
  // Kept loaded: libnotify keeps its bus proxy and type registrations until the process ends.
  return load_functions<NotifyLibrary>(file, [](FunctionResolver& get, NotifyLibrary& api) {
    get(api.init, "notify_init");
    get(api.uninit, "notify_uninit");
    get(api.new_notification, "notify_notification_new");
    get(api.update, "notify_notification_update");
    get(api.set_hint, "notify_notification_set_hint");
    get(api.show, "notify_notification_show");
  });
}

}  // namespace kestrune::platform::linux_desktop
