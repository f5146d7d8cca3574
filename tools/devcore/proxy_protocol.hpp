#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace devcore {

struct Destination {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const Destination&) const = default;
};

// A complete HTTP proxy request head. `tunnel` for CONNECT; otherwise `upstream_head`
// is the head to send to the origin server, rewritten to origin form.
struct HttpProxyRequest {
  bool tunnel = false;
  Destination destination;
  std::string upstream_head;
  std::size_t head_size = 0;  // bytes of the buffer the head used
};

inline constexpr std::size_t max_http_head = 16 * 1024;

// Nothing while the head is incomplete; an error text for a request we cannot serve.
std::expected<std::optional<HttpProxyRequest>, std::string> parse_http_proxy_head(std::string_view buffered);

// SOCKS5 greeting: nothing while incomplete, else the bytes used and whether "no
// authentication" was offered.
struct Socks5Greeting {
  std::size_t size = 0;
  bool no_auth_offered = false;
};
std::expected<std::optional<Socks5Greeting>, std::string> parse_socks5_greeting(std::span<const std::uint8_t> bytes);

// SOCKS5 CONNECT request: nothing while incomplete; the error is the SOCKS reply code.
struct Socks5Request {
  std::size_t size = 0;
  Destination destination;
};
std::expected<std::optional<Socks5Request>, std::uint8_t> parse_socks5_request(std::span<const std::uint8_t> bytes);

}  // namespace devcore
