#include "platform/linux/open_url.hpp"

#include <gio/gio.h>

namespace kestrune::platform::linux_desktop {

std::expected<void, std::string> GioUrlOpener::open(const std::string& url) {
  // Only web addresses: anything else could start an arbitrary handler.
  if (!url.starts_with("https://") && !url.starts_with("http://")) return std::unexpected("not a web address");
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return std::unexpected(text);
}

}  // namespace kestrune::platform::linux_desktop
