#include "platform/datagram_batches.hpp"

namespace kestrune::platform {

// Winsock has no batched datagram calls and keeps no send stamps: probes go one at a time.
std::shared_ptr<DatagramBatches> system_datagram_batches() { return nullptr; }

}  // namespace kestrune::platform
