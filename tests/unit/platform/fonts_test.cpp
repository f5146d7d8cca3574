#include "platform/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

namespace {

using kestrune::platform::font_family_installed;

// The project's packages install the colour-emoji face; no system has the made-up one, for
// which the system would still offer a substitute when asked to match.
TEST(Fonts, OnlyAFaceOfThatVeryFamilyCounts) {
  EXPECT_TRUE(font_family_installed("Noto Color Emoji"));
  EXPECT_TRUE(font_family_installed("noto color emoji"));
  EXPECT_FALSE(font_family_installed("Kestrune No Such Face"));
  EXPECT_FALSE(font_family_installed(""));
  // The font library keeps its configuration for the life of the process; released here so
  // that the leak checker sees only what the function itself might leave behind.
  FcFini();
}

}  // namespace
