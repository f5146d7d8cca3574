#include "vpn/server_key.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Vectors from tests/tools/siphash13_vectors.py, an independent SipHash-1-3.
// These values are stored on users' disks; a change here breaks every saved selection.
TEST(ServerKey, MatchesIndependentlyComputedVectors) {
  struct Case {
    std::optional<std::string> name;
    std::int64_t key;
  };
  const Case cases[] = {
      {std::nullopt, -3737345886862931216},        {"", 1822589741914443633},
      {"Tokyo 01", 8238608164245495380},           {"香港 HK-2", 4118958163687397726},
      {std::string(64, 'a'), 3088126650628473869},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> name;
    if (c.name) name = *c.name;
    EXPECT_EQ(kestrune::vpn::server_key(name), c.key) << (c.name ? *c.name : "<none>");
  }
}

TEST(ServerKey, AbsentNameDiffersFromEmptyName) {
  EXPECT_NE(kestrune::vpn::server_key(std::nullopt), kestrune::vpn::server_key(""));
}

}  // namespace
