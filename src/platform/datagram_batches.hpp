#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "platform/datagram_stamps.hpp"

namespace kestrune::platform {

// A socket address in the system's own form (an IPv4 or IPv6 socket address).
struct DatagramAddress {
  std::array<std::uint8_t, 28> bytes{};
  std::uint32_t size = 0;
  friend bool operator==(const DatagramAddress&, const DatagramAddress&) = default;
};

// How far a batch of sends got: `sent` datagrams left in order; `error` is why the next did
// not (would-block when the socket's buffer is full), empty when all left.
struct BatchSent {
  std::size_t sent = 0;
  std::error_code error;
};

// A send stamp with the datagram's number: the socket's datagrams are numbered from 0 in
// the order they were sent.
struct DepartureStamp {
  std::uint32_t number = 0;
  DatagramStamp left{};
};

struct ArrivedDatagram {
  DatagramAddress from;
  std::size_t size = 0;
  std::optional<DatagramStamp> arrived;
};

// Many small datagrams on one unconnected socket in few system calls, stamped by the
// network stack both ways: a thousand probes leave within a few milliseconds, and each round
// trip is the stack's own figure however late the program reads it.
class DatagramBatches {
 public:
  virtual ~DatagramBatches() = default;
  // Numbers and stamps the socket's datagrams from now on; false when the system gives no
  // stamps (the batches still send and read).
  virtual bool enable(SocketHandle socket) = 0;
  // One `payload` to each address in order, without waiting.
  virtual BatchSent send_each(SocketHandle socket, std::span<const DatagramAddress> to,
                              std::span<const std::uint8_t> payload) = 0;
  // The send stamps reported since the last call, in no promised order.
  virtual std::vector<DepartureStamp> departures(SocketHandle socket) = 0;
  // Reads up to `into.size()` waiting datagrams without waiting (their contents are not
  // kept); how many were read, or the system's error (would-block when none waits).
  virtual std::expected<std::size_t, std::error_code> receive_each(SocketHandle socket,
                                                                   std::span<ArrivedDatagram> into) = 0;
};

// The batches of this system, one object for the whole run; empty where the system has no
// batched calls, and callers send and read one datagram at a time with their own clock.
std::shared_ptr<DatagramBatches> system_datagram_batches();

}  // namespace kestrune::platform
