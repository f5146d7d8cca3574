#pragma once

#include <cstdint>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

namespace kestrune::testing {

// A port that was free a moment ago on `ip`, so parallel test processes do not collide.
template <typename Protocol>
std::uint16_t free_port(const std::string& ip = "127.0.0.1") {
  asio::io_context io;
  typename Protocol::socket socket(io, typename Protocol::endpoint(asio::ip::make_address(ip), 0));
  return socket.local_endpoint().port();
}

}  // namespace kestrune::testing
