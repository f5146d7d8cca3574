#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

namespace kestrune::platform {

// A socket as the system knows it (a descriptor, or a handle where sockets are handles).
using SocketHandle = std::uintptr_t;

// A time the network stack took; the stamps of one socket share a clock, so only their
// differences mean anything.
using DatagramStamp = std::chrono::nanoseconds;

struct StampedDatagram {
  std::size_t size = 0;
  std::optional<DatagramStamp> arrived;
};

// When datagrams left and arrived as the network stack saw them, so a round trip does not
// include the time the program took to get round to sending or reading.
class DatagramStamps {
 public:
  virtual ~DatagramStamps() = default;
  // Asks for stamps on the socket's datagrams both ways; false when the system gives none.
  virtual bool enable(SocketHandle socket) = 0;
  // When the last datagram sent on the socket left, once the system has reported it.
  virtual std::optional<DatagramStamp> sent(SocketHandle socket) = 0;
  // Reads one waiting datagram into `buffer` without waiting, with its arrival stamp when
  // there is one; the error is the system's (would-block when nothing waits).
  virtual std::expected<StampedDatagram, std::error_code> receive(SocketHandle socket,
                                                                  std::span<std::uint8_t> buffer) = 0;
};

// Where the system keeps no stamps: callers time the exchange with their own clock.
class NoDatagramStamps final : public DatagramStamps {
 public:
  bool enable(SocketHandle) override { return false; }
  std::optional<DatagramStamp> sent(SocketHandle) override { return std::nullopt; }
  std::expected<StampedDatagram, std::error_code> receive(SocketHandle, std::span<std::uint8_t>) override {
    return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
  }
};

// The stamps of this system, one object for the whole run.
std::shared_ptr<DatagramStamps> system_datagram_stamps();

}  // namespace kestrune::platform
