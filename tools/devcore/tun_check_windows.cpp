#include "tun_check.hpp"

namespace devcore {

// The development core offers only its local proxy on Windows: a TUN interface needs a driver.
std::expected<void, std::string> check_tun_available() {
  return std::unexpected("configure tun interface: not supported by the development core on windows");
}

}  // namespace devcore
