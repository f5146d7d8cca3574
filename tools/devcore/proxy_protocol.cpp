/*
 * Parses the opening bytes of HTTP proxy and SOCKS5 conversations out of a buffer that the caller
 * keeps extending. The three public parsers do no I/O and keep no state: each reads the buffer
 * from its start and gives an error, an empty optional when more bytes are needed, or a result
 * with the number of bytes used. The caller continues after that many bytes, so a SOCKS5 greeting
 * must be removed before the request is parsed.
 */
#include "proxy_protocol.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <asio/ip/address.hpp>

namespace devcore {
namespace {

// The whole text must be digits: from_chars takes no sign or space here, and the comparison of
// `end` refuses "80x". Empty text, 0 and 65536 are refused too.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "host:port", "[v6]:port" or, with a default port, a bare host.
std::optional<Destination> parse_authority(std::string_view authority, std::optional<std::uint16_t> default_port) {
  std::string_view host = authority;
  std::optional<std::uint16_t> port = default_port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:443" the bracket closes at index 4, so the host is the three characters "::1" and
    // the rest is ":443".
    host = authority.substr(1, close - 1);
    auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return std::nullopt;
      // A port that is present but bad replaces the default with nothing, so "[::1]:x" fails
      // instead of falling back to 80.
      port = parse_port(rest.substr(1));
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = parse_port(authority.substr(colon + 1));
  }
  if (host.empty() || !port) return std::nullopt;
  return Destination{std::string(host), *port};
}

// The size test comes first because std::equal reads as many characters of `line` as the prefix
// has. The casts are needed since tolower is undefined for negative char values.
bool iequals_prefix(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), line.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

std::expected<std::optional<HttpProxyRequest>, std::string> parse_http_proxy_head(std::string_view buffered) {
  const auto end = buffered.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    // The limit stops a client that never ends its head from growing the buffer without bound; it
    // applies only while the blank line has not arrived.
    if (buffered.size() > max_http_head) return std::unexpected("request head too large");
    return std::nullopt;
  }
  const std::string_view head = buffered.substr(0, end + 4);
  const auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  // Splitting at the first and last space leaves anything between them as the target. With a
  // single space both positions are equal, and the line is refused.
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::unexpected("malformed request line");
  const std::string_view method = request_line.substr(0, sp1);
  const std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = request_line.substr(sp2 + 1);

  HttpProxyRequest request;
  request.head_size = head.size();
  if (method == "CONNECT") {
    // CONNECT has no default port, so a bare host is an error here.
    auto destination = parse_authority(target, std::nullopt);
    if (!destination) return std::unexpected("malformed CONNECT target");
    request.tunnel = true;
    request.destination = std::move(*destination);
    return request;
  }

  constexpr std::string_view scheme = "http://";
  if (!iequals_prefix(target, scheme)) return std::unexpected("only absolute http:// targets can be forwarded");
  const auto rest = target.substr(scheme.size());
  const auto slash = rest.find('/');
  // With "h:8080/a" after the scheme, the authority is "h:8080" and the path "/a". Without a
  // slash, substr takes everything up to the end, the path becomes "/", and a missing port means
  // 80.
  auto destination = parse_authority(rest.substr(0, slash), 80);
  if (!destination) return std::unexpected("malformed request target");
  request.destination = std::move(*destination);
  const std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);

  request.upstream_head.append(method).append(" ").append(path).append(" ").append(version).append("\r\n");
  // Headers meant for the proxy stay here.
  std::string_view headers = head.substr(line_end + 2);
  // The head ends with a blank line, so each pass finds a line end. The last pass copies the blank
  // line itself, which closes the rewritten head.
  while (!headers.empty()) {
    auto next = headers.find("\r\n");
    std::string_view line = headers.substr(0, next + 2);
    headers.remove_prefix(line.size());
    if (iequals_prefix(line, "proxy-connection:") || iequals_prefix(line, "proxy-authorization:")) continue;
    request.upstream_head.append(line);
  }
  return request;
}

// Byte 1 is the number of methods that follow. 05 02 00 02 is 2 + 2 = 4 bytes long and offers
// methods 0 and 2; method 0 is "no authentication".
std::expected<std::optional<Socks5Greeting>, std::string> parse_socks5_greeting(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  if (bytes[0] != 0x05) return std::unexpected("not a SOCKS5 greeting");
  const std::size_t size = 2 + static_cast<std::size_t>(bytes[1]);
  if (bytes.size() < size) return std::nullopt;
  const auto methods = bytes.subspan(2, bytes[1]);
  return Socks5Greeting{size, std::find(methods.begin(), methods.end(), 0x00) != methods.end()};
}

std::expected<std::optional<Socks5Request>, std::uint8_t> parse_socks5_request(std::span<const std::uint8_t> bytes) {
  constexpr std::uint8_t general_failure = 0x01, command_not_supported = 0x07, address_not_supported = 0x08;
  // Five bytes are needed even to learn the length, because byte 4 holds the length of a host
  // name.
  if (bytes.size() < 5) return std::nullopt;
  // Version and command are judged before the full length is known, so a request that cannot be
  // served is refused without waiting for its address.
  if (bytes[0] != 0x05) return std::unexpected(general_failure);
  if (bytes[1] != 0x01) return std::unexpected(command_not_supported);
  std::size_t address_size;
  switch (bytes[3]) {
    case 0x01:
      address_size = 4;
      break;
    case 0x04:
      address_size = 16;
      break;
    case 0x03:
      // The length byte counts as part of the address: a nine-letter name gives 1 + 9 = 10, and a
      // whole request of 4 + 10 + 2 = 16 bytes.
      address_size = 1 + static_cast<std::size_t>(bytes[4]);
      break;
    default:
      return std::unexpected(address_not_supported);
  }
  const std::size_t size = 4 + address_size + 2;
  if (bytes.size() < size) return std::nullopt;
  Socks5Request request;
  request.size = size;
  const auto address = bytes.subspan(4, address_size);
  if (bytes[3] == 0x01) {
    asio::ip::address_v4::bytes_type v4;
    std::copy(address.begin(), address.end(), v4.begin());
    // Numeric addresses become text so that Destination has one form for addresses and names.
    request.destination.host = asio::ip::address_v4(v4).to_string();
  } else if (bytes[3] == 0x04) {
    asio::ip::address_v6::bytes_type v6;
    std::copy(address.begin(), address.end(), v6.begin());
    request.destination.host = asio::ip::address_v6(v6).to_string();
  } else {
    // Skips the length byte; a name of length zero is refused below.
    request.destination.host.assign(address.begin() + 1, address.end());
    if (request.destination.host.empty()) return std::unexpected(address_not_supported);
  }
  // The port is in network byte order: 01 BB gives 256 + 187 = 443.
  request.destination.port = static_cast<std::uint16_t>((bytes[size - 2] << 8) | bytes[size - 1]);
  return request;
}

}  // namespace devcore
