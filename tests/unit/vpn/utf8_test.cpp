#include "vpn/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"中文 ✓ 😀", "中文 ✓ 😀"},
      {"\xff", r},
      {"a\x80z", "a" + r + "z"},
      {"\xE2\x82", r},                      // truncated three-byte sequence at the end
      {"\xE2\x82z", r + "z"},               // truncated in the middle
      {"\xC0\xAF", r + r},                  // overlong lead byte is never valid
      {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(kestrune::vpn::utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
