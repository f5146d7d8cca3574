#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::demo {

// The server's side of the key datagrams (pure).
struct KeyRequest {
  std::string access_token;
  std::string client;
};

// A key request datagram, or nothing when the bytes are not one.
std::optional<KeyRequest> parse_key_request(std::span<const std::uint8_t> datagram);
bool is_probe(std::span<const std::uint8_t> datagram);

std::vector<std::uint8_t> encode_keys(std::int64_t connection_id, std::string_view key, std::string_view psk);
std::vector<std::uint8_t> encode_error(std::uint16_t code, std::string_view message);

}  // namespace kestrune::demo
