#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <asio/ip/udp.hpp>

namespace kestrune::vpn {

// Per-connection credentials from a VPN server's key port.
struct ConnectionKeys {
  std::int64_t connection_id = 0;
  std::string key;
  std::string psk;
  bool operator==(const ConnectionKeys&) const = default;
};

// Failure of a key request or probe; the display texts reach the user unchanged.
struct UdpClientError {
  enum class Kind { Network, Timeout, Rejected, Unknown };
  Kind kind;
  std::string message;  // system error text (Network), server or parser message (Rejected, Unknown)
  // The server's error code when the answer was an error datagram, whatever its value.
  std::optional<std::uint16_t> server_code = std::nullopt;

  std::string display() const;
  bool operator==(const UdpClientError&) const = default;
};

// A socket's failure as a key request or probe reports it: the system's text.
UdpClientError network_error(const std::error_code& ec);

// The socket has nothing to read, or no room to send, for now.
bool would_block(const std::error_code& ec);

// The server's own answer that the sign-in has expired: an error datagram whose message
// carries one of the markers ("过期", "expired", "authentication", "Forbidden"). A network
// failure or a time-out never is, whatever the system's text says.
bool says_sign_in_expired(const UdpClientError& error);

inline constexpr std::size_t key_response_buffer_size = 2048;
inline constexpr std::size_t probe_buffer_size = 1024;

// "KestruneApp/<version> (<os>; <arch>)", also the API client's user agent.
std::string client_identification();

// The key request datagram: 0x00 0x01, then the token and the client string, each
// behind a big-endian 32-bit length.
std::vector<std::uint8_t> encode_key_request(std::string_view access_token, std::string_view client);

// Parses the received bytes of a key response; never reads past `datagram`.
std::expected<ConnectionKeys, UdpClientError> parse_key_response(std::span<const std::uint8_t> datagram);

// "<host>:<port>" parsed as a numeric socket address; no name is ever resolved.
std::expected<asio::ip::udp::endpoint, UdpClientError> parse_destination(std::string_view host, std::uint32_t port);

}  // namespace kestrune::vpn
