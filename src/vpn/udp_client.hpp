#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/datagram_batches.hpp"
#include "platform/datagram_stamps.hpp"
#include "vpn/probe_pass.hpp"
#include "vpn/udp_protocol.hpp"

namespace kestrune::vpn {

struct UdpTimeouts {
  std::chrono::milliseconds key_request{5000};
  std::chrono::milliseconds probe{3000};
};

// One key request on a fresh socket: one datagram out, one answer in.
asio::awaitable<std::expected<ConnectionKeys, UdpClientError>> request_connection_keys(std::string host,
                                                                                       std::string access_token,
                                                                                       std::uint32_t port,
                                                                                       UdpTimeouts timeouts = {});

// One-byte probe; the round-trip time in whole milliseconds, from the network stack's send
// and arrival stamps when `stamps` has both, else from this program's clock.
asio::awaitable<std::expected<std::uint64_t, UdpClientError>> ping_server(
    std::string host, std::uint32_t port, UdpTimeouts timeouts = {},
    std::shared_ptr<platform::DatagramStamps> stamps = platform::system_datagram_stamps());

// The key exchange as a seam, so procedures that use it can be tested with a fake.
class UdpClient {
 public:
  virtual ~UdpClient() = default;
  virtual asio::awaitable<std::expected<ConnectionKeys, UdpClientError>> request_connection_keys(
      std::string host, std::string access_token, std::uint32_t port) = 0;
  virtual asio::awaitable<std::expected<std::uint64_t, UdpClientError>> ping_server(std::string host,
                                                                                    std::uint32_t port) = 0;
  // Probes every destination at once; `on_outcome` hears each as it ends, and the call
  // returns once all have. By default each goes through `ping_server`.
  virtual asio::awaitable<void> ping_servers(std::vector<ProbeDestination> destinations,
                                             ProbeOutcomeHandler on_outcome);
};

// The real exchange over the network.
class NetworkUdpClient final : public UdpClient {
 public:
  explicit NetworkUdpClient(UdpTimeouts timeouts = {},
                            std::shared_ptr<platform::DatagramStamps> stamps = platform::system_datagram_stamps(),
                            std::shared_ptr<platform::DatagramBatches> batches = platform::system_datagram_batches())
      : timeouts_(timeouts), stamps_(std::move(stamps)), batches_(std::move(batches)) {}
  asio::awaitable<std::expected<ConnectionKeys, UdpClientError>> request_connection_keys(std::string host,
                                                                                         std::string access_token,
                                                                                         std::uint32_t port) override;
  asio::awaitable<std::expected<std::uint64_t, UdpClientError>> ping_server(std::string host,
                                                                            std::uint32_t port) override;
  // The whole list from a few sockets in batches (see `vpn::ping_servers`).
  asio::awaitable<void> ping_servers(std::vector<ProbeDestination> destinations,
                                     ProbeOutcomeHandler on_outcome) override;

 private:
  UdpTimeouts timeouts_;
  std::shared_ptr<platform::DatagramStamps> stamps_;
  std::shared_ptr<platform::DatagramBatches> batches_;
};

}  // namespace kestrune::vpn
