#include "platform/linux/notify_library.hpp"

#include "platform/dynamic_library.hpp"

namespace kestrune::platform::linux_desktop {

std::expected<NotifyLibrary, std::string> load_notify_library(const std::string& file) {
  auto opened = DynamicLibrary::open(file);
  if (!opened) return std::unexpected(opened.error());
  // Never closed: libnotify keeps its bus proxy and type registrations until the process ends.
  auto* library = new DynamicLibrary(std::move(*opened));
  std::string missing;
  auto get = [&]<class Fn>(Fn& slot, const char* name) {
    auto found = function<Fn>(*library, name);
    if (found)
      slot = *found;
    else if (missing.empty())
      missing = found.error();
  };
  NotifyLibrary api{};
  get(api.init, "notify_init");
  get(api.uninit, "notify_uninit");
  get(api.new_notification, "notify_notification_new");
  get(api.update, "notify_notification_update");
  get(api.set_hint, "notify_notification_set_hint");
  get(api.show, "notify_notification_show");
  if (!missing.empty()) {
    delete library;
    return std::unexpected(file + ": " + missing);
  }
  return api;
}

}  // namespace kestrune::platform::linux_desktop
