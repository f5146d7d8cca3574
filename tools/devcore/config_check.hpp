#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace devcore {

// What the development core acts on, from a document that passed the checks.
struct CheckedConfig {
  bool tun = false;
  std::string tun_address;  // the tun inbound's first address, such as "172.19.0.1/30"
  struct Mixed {
    std::string listen;
    std::uint16_t port = 0;
  };
  std::optional<Mixed> mixed;
};

// Checks that `text` is a JSON document with the shape the client produces
// (sections, inbounds, outbounds and the tags they refer to); the error says where.
std::expected<CheckedConfig, std::string> check_config(std::string_view text);

}  // namespace devcore
