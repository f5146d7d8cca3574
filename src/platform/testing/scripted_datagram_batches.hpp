/*
 * Stands in for batched datagram input and output in tests: real sockets carry the traffic, while
 * the departure and arrival stamps come from what the test has set. A test fills the public fields
 * first, then hands the object to code that uses the batch interface. Sending and receiving loop
 * over single system calls, and the counters add up across calls so the test can check them
 * afterwards. Nothing here locks, so fields must not be changed while another thread is inside a
 * call.
 */
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>

#include "platform/datagram_batches.hpp"

namespace kestrune::platform::testing {

// Stamps from a script; the datagrams themselves go out and come in on the real socket, one
// call each.
class ScriptedDatagramBatches final : public DatagramBatches {
 public:
  bool enable(SocketHandle) override {
    ++enabled;
    return available;
  }

  BatchSent send_each(SocketHandle socket, std::span<const DatagramAddress> to,
                      std::span<const std::uint8_t> payload) override {
    BatchSent outcome;
    for (const auto& address : to) {
      // A scripted failure ends the whole call, so each call uses up at most one. With the field
      // at 2 and three addresses, two calls return an error with nothing sent, and the third
      // reaches the socket.
      if (fail_next_sends > 0) {
        --fail_next_sends;
        outcome.error = std::make_error_code(std::errc::network_unreachable);
        return outcome;
      }
      const auto* name = reinterpret_cast<const sockaddr*>(address.bytes.data());
#ifdef _WIN32
      const auto sent = ::sendto(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(payload.data()),
                                 static_cast<int>(payload.size()), 0, name, static_cast<int>(address.size));
      if (sent == SOCKET_ERROR) {
        outcome.error = std::error_code(::WSAGetLastError(), std::system_category());
        return outcome;
      }
#else
      if (::sendto(static_cast<int>(socket), payload.data(), payload.size(), 0, name, address.size) < 0) {
        outcome.error = std::error_code(errno, std::system_category());
        return outcome;
      }
#endif
      ++outcome.sent;
      ++datagrams_sent;
    }
    return outcome;
  }

  // Each call takes the next scripted answer: a stamp may be reported only later.
  std::vector<DepartureStamp> departures(SocketHandle) override {
    // A script that has run out answers like an empty entry: no stamps yet.
    if (departure_answers.empty()) return {};
    auto answer = departure_answers.front();
    departure_answers.pop_front();
    return answer;
  }

  std::expected<std::size_t, std::error_code> receive_each(SocketHandle socket,
                                                           std::span<ArrivedDatagram> into) override {
    // The contents are dropped on return; the caller gets the size, sender and stamp.
    std::array<char, 64> data{};
    std::size_t read = 0;
    for (; read < into.size(); ++read) {
      auto& datagram = into[read];
      sockaddr_storage from{};
#ifdef _WIN32
      // Winsock has no per-call non-blocking read: an empty queue is the would-block answer.
      u_long waiting = 0;
      if (::ioctlsocket(static_cast<SOCKET>(socket), FIONREAD, &waiting) != 0 || waiting == 0) break;
      int length = sizeof from;
      const auto size = ::recvfrom(static_cast<SOCKET>(socket), data.data(), static_cast<int>(data.size()), 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      if (size == SOCKET_ERROR) return std::unexpected(std::error_code(::WSAGetLastError(), std::system_category()));
#else
      socklen_t length = sizeof from;
      const auto size = ::recvfrom(static_cast<int>(socket), data.data(), data.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      // An emptied queue ends a batch that already holds something: two waiting datagrams and room
      // for eight return 2. With none read, the same errno is returned as the error below.
      if (size < 0 && read > 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (size < 0) return std::unexpected(std::error_code(errno, std::system_category()));
#endif
      datagram.from = {};
      datagram.from.size = static_cast<std::uint32_t>(length);
      std::memcpy(datagram.from.bytes.data(), &from, std::min(sizeof from, datagram.from.bytes.size()));
      datagram.size = static_cast<std::size_t>(size);
      // Asked after the sender is filled in, so the script can choose a stamp by address; with no
      // function set, the datagram has none.
      datagram.arrived = arrival ? arrival(datagram.from) : std::nullopt;
      ++received;
    }
    if (read == 0) return std::unexpected(std::make_error_code(std::errc::operation_would_block));
    return read;
  }

  // Only the answer of `enable`; sending and receiving do not look at it.
  bool available = true;
  std::deque<std::vector<DepartureStamp>> departure_answers;
  std::function<std::optional<DatagramStamp>(const DatagramAddress&)> arrival;
  // The next this many sends fail as if the network were unreachable.
  int fail_next_sends = 0;
  int enabled = 0;
  int datagrams_sent = 0;
  int received = 0;
};

}  // namespace kestrune::platform::testing
