#include "platform/datagram_stamps.hpp"

namespace kestrune::platform {

// Winsock stamps only arrivals, and only on some adapters; the probe's own clock serves everywhere.
std::shared_ptr<DatagramStamps> system_datagram_stamps() {
  static const auto stamps = std::make_shared<NoDatagramStamps>();
  return stamps;
}

}  // namespace kestrune::platform
