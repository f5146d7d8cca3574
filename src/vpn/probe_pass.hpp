#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/datagram_batches.hpp"
#include "vpn/udp_protocol.hpp"

namespace kestrune::vpn {

struct ProbeDestination {
  std::string host;
  std::uint32_t port = 0;
};

// A probe's round trip in whole milliseconds, or why there is none.
using ProbeOutcome = std::expected<std::uint64_t, UdpClientError>;
// Hears each destination's outcome (by its index in the list) as soon as it is known.
using ProbeOutcomeHandler = std::function<void(std::size_t, ProbeOutcome)>;

// The network stack's round trip when it stamped both ends in order; else `own`, the
// program's own figure from just before the send to the read.
std::chrono::nanoseconds round_trip(std::optional<platform::DatagramStamp> left,
                                    std::optional<platform::DatagramStamp> arrived, std::chrono::nanoseconds own);

// One-byte probes to every destination at once, one datagram per distinct address, from a
// few unconnected sockets: only an answer from a probed address counts, and each address's
// first, within `timeout` of its send. Round trips come from the network stack's stamps where `batches` gives them,
// else from this program's clock. Returns once every outcome has been heard.
asio::awaitable<void> ping_servers(
    std::vector<ProbeDestination> destinations, ProbeOutcomeHandler on_outcome,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(3000),
    std::shared_ptr<platform::DatagramBatches> batches = platform::system_datagram_batches());

}  // namespace kestrune::vpn
