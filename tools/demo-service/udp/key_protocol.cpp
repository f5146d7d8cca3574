/*
 * Converts key datagrams between bytes and values, keeping no state and doing no I/O. Integers
 * travel with the most significant byte first, and texts follow a 32-bit length. Input that does
 * not fit yields nothing or false.
 */
#include "key_protocol.hpp"

namespace kestrune::demo {
namespace {

void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  // For 258 in two bytes, shift 8 gives 0x01 and shift 0 gives 0x02. Higher bits that do not fit
  // are dropped.
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  put(out, text.size(), 4);
  out.insert(out.end(), text.begin(), text.end());
}

// Reads a 32-bit length and that many bytes at `offset`, advancing it.
std::optional<std::string> take_text(std::span<const std::uint8_t> bytes, std::size_t& offset) {
  // The subtraction is unsigned, so offset must not exceed the size; successful reads preserve
  // that.
  if (bytes.size() - offset < 4) return std::nullopt;
  std::uint64_t length = 0;
  for (int i = 0; i < 4; ++i) length = (length << 8) | bytes[offset + static_cast<std::size_t>(i)];
  offset += 4;
  // Comparing with the remaining bytes rejects an oversized length before any iterator is formed
  // from it.
  if (bytes.size() - offset < length) return std::nullopt;
  std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                   bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
  offset += length;
  return text;
}

}  // namespace

std::optional<KeyRequest> parse_key_request(std::span<const std::uint8_t> datagram) {
  // The shortest valid request has 10 bytes: this prefix and two zero lengths. Bytes after the
  // client text are ignored.
  if (datagram.size() < 2 || datagram[0] != 0x00 || datagram[1] != 0x01) return std::nullopt;
  std::size_t offset = 2;
  auto token = take_text(datagram, offset);
  if (!token) return std::nullopt;
  auto client = take_text(datagram, offset);
  if (!client) return std::nullopt;
  return KeyRequest{std::move(*token), std::move(*client)};
}

// Key requests also start with 0x00, so the length of exactly one tells them apart.
bool is_probe(std::span<const std::uint8_t> datagram) { return datagram.size() == 1 && datagram[0] == 0x00; }

std::vector<std::uint8_t> encode_keys(std::int64_t connection_id, std::string_view key, std::string_view psk) {
  std::vector<std::uint8_t> out{0x00};
  put(out, static_cast<std::uint64_t>(connection_id), 8);
  put_text(out, key);
  put_text(out, psk);
  return out;
}

std::vector<std::uint8_t> encode_error(std::uint16_t code, std::string_view message) {
  // The first byte is the status, 0x01 here and 0x00 for keys. "token expired" gives 1 + 2 + 4 +
  // 13 = 20 bytes.
  std::vector<std::uint8_t> out{0x01};
  put(out, code, 2);
  put_text(out, message);
  return out;
}

}  // namespace kestrune::demo
