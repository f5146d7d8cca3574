#include <gtest/gtest.h>

#include <random>

#include "vpn/udp_protocol.hpp"

namespace {

// A bounded mutation loop: every input lives in a buffer of exactly its own size,
// so any read past the received bytes trips the address sanitizer.
TEST(UdpKeyResponseFuzz, NeverCrashesNorReadsPastTheReceivedBytes) {
  const std::vector<std::vector<std::uint8_t>> seeds = {
      {0x00, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 'a', 'b', 0, 0, 0, 1, 'c'},
      {0x01, 0, 0, 0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o'},
      {0x00, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0},
      {0x07},
  };
  std::mt19937 rng(20261214);
  auto pick = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound)(rng); };
  for (int round = 0; round < 100000; ++round) {
    std::vector<std::uint8_t> input = seeds[pick(seeds.size() - 1)];
    const auto mutations = pick(6);
    for (std::size_t m = 0; m < mutations; ++m) {
      switch (pick(3)) {
        case 0:
          if (!input.empty()) input[pick(input.size() - 1)] = static_cast<std::uint8_t>(pick(255));
          break;
        case 1:
          input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size())),
                       static_cast<std::uint8_t>(pick(255)));
          break;
        case 2:
          if (!input.empty()) input.resize(pick(input.size() - 1));
          break;
        default:
          input.resize(std::min<std::size_t>(input.size() + pick(64), kestrune::vpn::key_response_buffer_size));
      }
    }
    auto exact = std::make_unique<std::uint8_t[]>(input.size());
    std::copy(input.begin(), input.end(), exact.get());
    auto parsed = kestrune::vpn::parse_key_response(std::span<const std::uint8_t>(exact.get(), input.size()));
    if (parsed) {
      // Success needs the status, id, two lengths and both texts inside the datagram.
      ASSERT_EQ(input[0], 0x00);
      ASSERT_GE(input.size(), 17u);
    }
  }
}

}  // namespace
