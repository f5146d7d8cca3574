/*
 * Builds the key request datagram, decodes the answer to it, and turns a host and port into an
 * endpoint, all without touching a socket. Decoding checks the datagram's size before each read,
 * since the byte helpers do no checks of their own, and passes texts through the lossy UTF-8
 * conversion so that later code gets valid text. Malformed input comes back as an error of kind
 * Unknown with a fixed wording. Socket failures enter through a separate conversion that keeps the
 * system's text, and the kind then decides how an error is displayed and whether it can mean an
 * expired sign-in.
 */
#include "vpn/udp_protocol.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <asio/error.hpp>

#include "build_config.hpp"
#include "vpn/utf8.hpp"

namespace kestrune::vpn {
namespace {

// Four decimal parts of 0-255 without leading zeros, as inet_pton reads an IPv4 address.
bool is_dotted_quad(std::string_view text) {
  // Each round takes the text up to the next dot; the last part has no dot, so it runs to the end
  // and leaves the loop. "1.2.3" gets through the loop but fails the final count, while "1.2.3."
  // fails earlier on its empty last part.
  int parts = 0;
  while (true) {
    const auto dot = text.find('.');
    const auto part = text.substr(0, dot);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    unsigned value = 0;
    // At most three digits reach this call, so it cannot overflow and its result needs no check.
    std::from_chars(part.data(), part.data() + part.size(), value);
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

UdpClientError unknown(std::string message) { return {UdpClientError::Kind::Unknown, std::move(message)}; }

// Big-endian unsigned integer of `width` bytes at `offset`; the caller checked the bounds.
std::uint64_t read_be(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  // Each step moves the earlier bytes up by eight bits: 0x01 0x02 becomes 0x0102. The result holds
  // at most eight bytes, so `width` must not exceed 8.
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[offset + i];
  return value;
}

// The caller must have checked that `offset + length` lies within `bytes`. `length` counts
// received bytes; the text can come out longer, since one invalid byte becomes a three-byte
// replacement.
std::string text_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t length) {
  auto slice = bytes.subspan(offset, length);
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(slice.data()), slice.size()));
}

void append_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // The shift is signed so that the loop can end below zero. The value 258 is written as 00 00 01
  // 02.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

const std::string address_syntax_error = "invalid socket address syntax";

}  // namespace

UdpClientError network_error(const std::error_code& ec) { return {UdpClientError::Kind::Network, ec.message()}; }

bool would_block(const std::error_code& ec) {
  // The asio values match one exact code each, while the std::errc ones match whatever code its
  // category maps to that condition.
  return ec == asio::error::would_block || ec == asio::error::try_again || ec == std::errc::operation_would_block ||
         ec == std::errc::resource_unavailable_try_again;
}

std::string UdpClientError::display() const {
  switch (kind) {
    case Kind::Network:
      return "网络错误: " + message;
    case Kind::Timeout:
      return "超时";
    case Kind::Rejected:
      return "服务器拒绝: " + message;
    case Kind::Unknown:
      return "未知错误: " + message;
  }
  return message;
}

std::string client_identification() {
  return fmt::format("KestruneApp/{} ({}; {})", build::version(), build::os, build::arch);
}

std::vector<std::uint8_t> encode_key_request(std::string_view access_token, std::string_view client) {
  std::vector<std::uint8_t> out;
  // Ten bytes are fixed: two leading bytes and two four-byte lengths. A 3-byte token with a 5-byte
  // client string gives 18.
  out.reserve(10 + access_token.size() + client.size());
  out.push_back(0x00);
  out.push_back(0x01);
  append_be32(out, static_cast<std::uint32_t>(access_token.size()));
  out.insert(out.end(), access_token.begin(), access_token.end());
  append_be32(out, static_cast<std::uint32_t>(client.size()));
  out.insert(out.end(), client.begin(), client.end());
  return out;
}

bool says_sign_in_expired(const UdpClientError& error) {
  if (error.kind != UdpClientError::Kind::Rejected && error.kind != UdpClientError::Kind::Unknown) return false;
  // The search is case-sensitive. The parser's own failures can be of kind Unknown too, so their
  // wordings must stay free of these markers.
  constexpr std::string_view markers[] = {"过期", "expired", "authentication", "Forbidden"};
  return std::ranges::any_of(markers, [&](std::string_view m) { return error.message.find(m) != std::string::npos; });
}

std::expected<ConnectionKeys, UdpClientError> parse_key_response(std::span<const std::uint8_t> datagram) {
  // Sums of a declared 32-bit length and a small offset fit in 64 bits, so the
  // comparisons below cannot wrap.
  const std::uint64_t n = datagram.size();
  if (n == 0) return std::unexpected(unknown("Empty response"));
  switch (datagram[0]) {
    case 0x00: {
      // Type byte, eight bytes of id and four of key length make 13.
      if (n < 13) return std::unexpected(unknown("Response too short"));
      ConnectionKeys keys;
      keys.connection_id = static_cast<std::int64_t>(read_be(datagram, 1, 8));
      const std::uint64_t k = read_be(datagram, 9, 4);
      // The 17 already counts the four-byte PSK length behind the key, so that length can be read
      // before the next check. With k = 32 and p = 32 the datagram needs 81 bytes; further bytes
      // are ignored.
      if (n < 17 + k) return std::unexpected(unknown("Response too short for key"));
      keys.key = text_at(datagram, 13, k);
      const std::uint64_t p = read_be(datagram, 13 + k, 4);
      if (n < 17 + k + p) return std::unexpected(unknown("Response too short for PSK"));
      keys.psk = text_at(datagram, 17 + k, p);
      return keys;
    }
    case 0x01: {
      if (n < 7) return std::unexpected(unknown("Error response too short"));
      const auto code = static_cast<std::uint16_t>(read_be(datagram, 1, 2));
      const std::uint64_t m = read_be(datagram, 3, 4);
      // A message length that runs past the datagram costs only the text: the code has been read
      // by then and is still reported.
      std::string message = n >= 7 + m ? text_at(datagram, 7, m) : "Unknown error";
      auto kind = code == 0 ? UdpClientError::Kind::Rejected : UdpClientError::Kind::Unknown;
      return std::unexpected(UdpClientError{kind, std::move(message), code});
    }
    default:
      return std::unexpected(unknown(fmt::format("Unknown response type: {}", datagram[0])));
  }
}

std::expected<asio::ip::udp::endpoint, UdpClientError> parse_destination(std::string_view host, std::uint32_t port) {
  const std::string text = fmt::format("{}:{}", host, port);
  const auto invalid = [] { return std::unexpected(unknown("Invalid address: " + address_syntax_error)); };

  const auto colon = text.rfind(':');
  std::string_view address_part = std::string_view(text).substr(0, colon);
  const std::string_view port_part = std::string_view(text).substr(colon + 1);

  // The 16-bit type makes from_chars refuse a port above 65535, so 70000 is an error and not a
  // truncated number.
  std::uint16_t port_number = 0;
  auto [end, ec] = std::from_chars(port_part.data(), port_part.data() + port_part.size(), port_number);
  if (ec != std::errc() || end != port_part.data() + port_part.size()) return invalid();

  std::error_code parse_error;
  asio::ip::address address;
  if (address_part.size() >= 2 && address_part.front() == '[' && address_part.back() == ']') {
    address = asio::ip::make_address_v6(std::string(address_part.substr(1, address_part.size() - 2)), parse_error);
  } else {
    // Without brackets only an IPv4 address is a socket address, and only in full dotted form:
    // some systems' parsers also take "1.2.3" or a port after the address.
    if (!is_dotted_quad(address_part)) return invalid();
    address = asio::ip::make_address_v4(std::string(address_part), parse_error);
  }
  if (parse_error) return invalid();
  return asio::ip::udp::endpoint(address, port_number);
}

}  // namespace kestrune::vpn
