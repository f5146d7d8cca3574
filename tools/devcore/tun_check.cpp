#include "tun_check.hpp"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace devcore {
namespace {

std::string lower_error(int error) {
  std::string text = std::strerror(error);
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::expected<void, std::string> check_tun_available() {
  // Lets tests see the unprivileged outcome on a privileged machine.
  if (const char* forced = std::getenv("KESTRUNE_DEVCORE_NO_TUN"); forced && std::string_view(forced) == "1") {
    return std::unexpected("configure tun interface: " + lower_error(EPERM));
  }
  const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected("open /dev/net/tun: " + lower_error(errno));
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, "kdevcore%d", IFNAMSIZ - 1);
  // A device that is not made persistent goes away with the descriptor.
  const int result = ::ioctl(fd, TUNSETIFF, &request);
  const int error = errno;
  ::close(fd);
  if (result < 0) return std::unexpected("configure tun interface: " + lower_error(error));
  return {};
}

}  // namespace devcore
