#include "vpn/server_key.hpp"

#include <bit>
#include <cstdint>
#include <string>

namespace kestrune::vpn {
namespace {

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  // The initialisation constants with a zero key.
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13) ^ v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = rotl(v1, 17) ^ v2;
    v2 = rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }
};

// SipHash-1-3, zero key, 64-bit output.
std::uint64_t siphash13(const std::string& message) {
  SipState s;
  const auto* p = reinterpret_cast<const unsigned char*>(message.data());
  const std::size_t n = message.size();
  std::size_t at = 0;
  for (; at + 8 <= n; at += 8) {
    std::uint64_t m = 0;
    for (int i = 7; i >= 0; --i) m = (m << 8) | p[at + static_cast<std::size_t>(i)];
    s.absorb(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t i = 0; at + i < n; ++i) last |= static_cast<std::uint64_t>(p[at + i]) << (8 * i);
  s.absorb(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();  // three finalisation rounds
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::int64_t server_key(std::optional<std::string_view> name) {
  // A 4-byte little-endian presence tag; a present name follows as UTF-8, closed by 0xFF.
  std::string bytes;
  if (name) {
    bytes.append("\x01\x00\x00\x00", 4);
    bytes.append(*name);
    bytes.push_back('\xff');
  } else {
    bytes.append("\x00\x00\x00\x00", 4);
  }
  return std::bit_cast<std::int64_t>(siphash13(bytes));
}

}  // namespace kestrune::vpn
