#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::shell {

// A fresh random token for one run: 32 bytes from the system's CSPRNG as 64 hex digits.
std::optional<std::string> make_token();

// Constant-time comparison of a presented token with the run's token.
bool token_matches(std::string_view presented, std::string_view expected);

// The request headers that decide whether a browser request may reach the host.
struct RequestOrigin {
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<std::string> fetch_site;  // Sec-Fetch-Site
};

// Only pages of this host on the loopback address may drive it: the Host header must name
// 127.0.0.1 (or localhost) and our port, which defeats DNS rebinding; an Origin, when sent,
// must be ours; a browser's cross-site marker is refused.
bool origin_allowed(const RequestOrigin& request, std::uint16_t port);

}  // namespace kestrune::shell
