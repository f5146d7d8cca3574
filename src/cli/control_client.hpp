#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "control/protocol/control_protocol.hpp"

namespace kestrune::cli {

enum class ClientError {
  NoClient,    // nothing listens on the socket
  TimedOut,    // no reply before the deadline
  Lost,        // the connection broke
  Unreadable,  // the reply was not one
};

struct ClientFailure {
  ClientError error = ClientError::Lost;
  std::string detail;  // the system's text, for Lost
};

using Deadline = std::chrono::steady_clock::time_point;

// Where the running client listens for this user, if a private runtime folder exists.
std::optional<std::filesystem::path> control_socket();

// One request and its reply over the control socket.
std::expected<control::Reply, ClientFailure> exchange(const std::filesystem::path& socket,
                                                      const control::Request& request, Deadline deadline);

// True once nothing listens on the socket any more (the client has ended), false at the deadline.
bool wait_until_gone(const std::filesystem::path& socket, Deadline deadline);

}  // namespace kestrune::cli
