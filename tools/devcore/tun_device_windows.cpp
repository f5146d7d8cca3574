#include "tun_device.hpp"

namespace devcore {

// A TUN device on Windows needs a driver the development core does not have: it offers only its
// local proxy there, and a document with the TUN inbound fails the way a refused device does.
std::expected<std::unique_ptr<TunDevice>, std::string> TunDevice::open(const std::string&) {
  return std::unexpected("configure tun interface: not supported by the development core on windows");
}

TunDevice::TunDevice(int fd, int wake, std::string name) : fd_(fd), wake_(wake), name_(std::move(name)) {}

TunDevice::~TunDevice() = default;

void TunDevice::pump() {}

TunDevice::Counters TunDevice::counters() const { return {}; }

}  // namespace devcore
