#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>

#include <asio/awaitable.hpp>

#include "control/protocol/control_protocol.hpp"

namespace kestrune::control {

// Carries out one request; `quit` runs once the reply to a quit has gone out.
struct ControlHandler {
  std::function<asio::awaitable<Reply>(Request)> handle;
  std::function<void()> quit;
};

struct ControlServerOptions {
  // The listening Unix socket (owned by the single-instance guard; not closed here).
  int listen_fd = -1;
  // True when the connected socket's peer may give commands (the same user).
  std::function<bool(int fd)> trusted_peer;
  // A peer that sends no full line within this time is dropped, so none can hold a slot.
  std::chrono::milliseconds request_patience{10000};
  std::size_t max_sessions = 8;
};

// Serves the control socket on the app thread: one JSON request per line, one reply line
// each. A foreign peer is refused, garbage is answered with an error, and nothing a peer
// sends can block the thread.
class ControlServer {
 public:
  ControlServer(asio::any_io_executor executor, ControlHandler handler, ControlServerOptions options);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // False when the socket cannot be served (no socket, or it cannot be taken over).
  bool start();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kestrune::control
