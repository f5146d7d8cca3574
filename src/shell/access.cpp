/*
 * Guards the local host with two independent checks: a random token compared in constant time, and
 * request headers matched against the host's own names and port.
 */
#include "shell/access.hpp"

#include <array>

#include <fmt/format.h>

#include "shell/secure_random.hpp"

namespace kestrune::shell {

std::optional<std::string> make_token() {
  std::array<unsigned char, 32> bytes{};
  // No token is better than a predictable one, so a failed random source yields nullopt.
  if (!fill_random(bytes)) return std::nullopt;
  std::string token;
  token.reserve(bytes.size() * 2);
  for (auto b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

bool token_matches(std::string_view presented, std::string_view expected) {
  // The length is not secret: every token of a run has the same length.
  if (expected.empty() || presented.size() != expected.size()) return false;
  // Every byte is looked at, whatever differs first.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // A bit once set stays set, so the result is zero only if all bytes agree.
    difference |= static_cast<unsigned char>(presented[i] ^ expected[i]);
  }
  return difference == 0;
}

bool origin_allowed(const RequestOrigin& request, std::uint16_t port) {
  auto loopback = fmt::format("127.0.0.1:{}", port);
  auto localhost = fmt::format("localhost:{}", port);
  if (!request.host || (*request.host != loopback && *request.host != localhost)) return false;
  if (request.origin && *request.origin != "http://" + loopback && *request.origin != "http://" + localhost) {
    return false;
  }
  // Browsers send "none" when the user opens the page directly, such as from a typed address. An
  // absent header passes.
  if (request.fetch_site && *request.fetch_site != "same-origin" && *request.fetch_site != "none") return false;
  return true;
}

}  // namespace kestrune::shell
