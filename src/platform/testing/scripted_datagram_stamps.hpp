#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <cerrno>
#include <deque>
#include <optional>

#include "platform/datagram_stamps.hpp"

namespace kestrune::platform::testing {

// Stamps from a script; the datagrams themselves are read from the real socket.
class ScriptedDatagramStamps final : public DatagramStamps {
 public:
  bool enable(SocketHandle) override {
    ++enabled;
    return available;
  }
  // Each call takes the next scripted answer: a send stamp may be reported only later.
  std::optional<DatagramStamp> sent(SocketHandle) override {
    ++sent_queries;
    if (sent_answers.empty()) return std::nullopt;
    auto answer = sent_answers.front();
    sent_answers.pop_front();
    return answer;
  }
  std::expected<StampedDatagram, std::error_code> receive(SocketHandle socket,
                                                          std::span<std::uint8_t> buffer) override {
#ifdef _WIN32
    // Winsock has no per-call non-blocking read: an empty queue is the would-block answer.
    u_long waiting = 0;
    if (::ioctlsocket(static_cast<SOCKET>(socket), FIONREAD, &waiting) != 0 || waiting == 0)
      return std::unexpected(std::make_error_code(std::errc::operation_would_block));
    const auto size =
        ::recv(static_cast<SOCKET>(socket), reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
    if (size == SOCKET_ERROR) return std::unexpected(std::error_code(::WSAGetLastError(), std::system_category()));
#else
    const auto size = ::recv(static_cast<int>(socket), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (size < 0) return std::unexpected(std::error_code(errno, std::system_category()));
#endif
    ++received;
    return StampedDatagram{static_cast<std::size_t>(size), arrival};
  }

  bool available = true;
  std::deque<std::optional<DatagramStamp>> sent_answers;
  std::optional<DatagramStamp> arrival;
  int enabled = 0;
  int sent_queries = 0;
  int received = 0;
};

}  // namespace kestrune::platform::testing
