// The QR image must really scan: it is rasterised at its own size and read back with a decoder.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>

#include <openssl/evp.h>

#include "components/login/qr_image.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kestrune;
namespace kt = kestrune::testing;

// Only standard output comes back, so a command whose errors matter has to add 2>&1 itself. The
// exit status is not reported, which is why the callers judge a tool by its text.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

std::string decode_base64(const std::string& text) {
  std::string out(text.size(), '\0');
  // The buffer is as long as the text, more than the three bytes per four characters that decoding
  // writes, and is cut down afterwards. "Zg==" decodes to 3 bytes, and its two pads bring that to
  // 1.
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // EVP_DecodeBlock returns -1 for malformed input; clamping it to zero keeps the cast from
  // turning it into a huge size.
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  // EVP_DecodeBlock counts padding as zero bytes.
  auto pads = text.ends_with("==") ? 2u : text.ends_with("=") ? 1u : 0u;
  out.resize(out.size() - pads);
  return out;
}

int attribute(const std::string& svg, const std::string& name) {
  std::smatch m;
  // The leading space keeps "width" from matching inside a longer name such as "stroke-width". The
  // first match in the text wins, and -1 means there was none, which no matched digits can
  // produce.
  if (!std::regex_search(svg, m, std::regex(" " + name + "=\"([0-9]+)\""))) return -1;
  return std::stoi(m[1]);
}

TEST(QrImage, DataUrlScansBackToTheAddress) {
  const std::string addresses[] = {
      "kestrune://qr-login?uuid=0f5e2d5a9c1b4e7f8a6d3c2b1a098765",
      "https://kestrune.example/qr?u=1",
      "kestrune://qr-login?uuid=" + std::string(600, 'a'),
  };
  kt::TempDir dir;
  for (const auto& address : addresses) {
    SCOPED_TRACE(address.size());
    auto url = components::qr_data_url(address);
    ASSERT_TRUE(url);
    const std::string prefix = "data:image/svg+xml;base64,";
    ASSERT_TRUE(url->starts_with(prefix));
    const auto svg = decode_base64(url->substr(prefix.size()));
    // The data URL has to be a pure wrapper: its payload equals the plain SVG byte for byte.
    EXPECT_EQ(svg, *components::qr_svg(address));
    { std::ofstream(dir / "code.svg", std::ios::binary) << svg; }
    const auto svg_path = (dir / "code.svg").string();
    const auto png_path = (dir / "code.png").string();
    // Three pixels a module at least: the decoder needs them, whatever size the image is shown at.
    ASSERT_EQ(run("rsvg-convert -z 3 -o '" + png_path + "' '" + svg_path + "' 2>&1"), "");
    // With --raw zbarimg prints just the decoded text and a newline, so the comparison also fails
    // when a second symbol is read.
    EXPECT_EQ(run("zbarimg --raw -q '" + png_path + "'"), address + "\n");
  }
}

TEST(QrImage, ModulesFillAtMostTwoHundredPixelsWithAFourModuleQuietZone) {
  const std::string addresses[] = {"a", "kestrune://qr-login?uuid=0f5e2d5a9c1b4e7f8a6d3c2b1a098765",
                                   std::string(1200, 'z')};
  for (const auto& address : addresses) {
    SCOPED_TRACE(address.size());
    auto svg = components::qr_svg(address);
    ASSERT_TRUE(svg);
    EXPECT_NE(svg->find("fill=\"#fff\""), std::string::npos);
    EXPECT_NE(svg->find("fill=\"#000\""), std::string::npos);
    const int size = attribute(*svg, "width");
    ASSERT_GT(size, 0);
    EXPECT_EQ(attribute(*svg, "height"), size);
    // The first dark module is the finder pattern's corner, right after the quiet zone.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*svg, m, std::regex("d=\"M([0-9]+) ([0-9]+)h([0-9]+)")));
    // The first horizontal run is taken as one module wide, so its length gives the scale for the
    // checks below.
    const int unit = std::stoi(m[3]);
    EXPECT_EQ(std::stoi(m[1]), 4 * unit);
    EXPECT_EQ(std::stoi(m[2]), 4 * unit);
    const int modules = size / unit;
    EXPECT_EQ(size % unit, 0);
    // The scale is the largest whole number of pixels that fits: 29 modules give 200 / 29 = 6 and
    // an image of 174. The largest QR code has 177 modules, 185 with the zone, so it still fits at
    // one pixel each.
    EXPECT_EQ(unit, std::max(1, 200 / modules));
    EXPECT_LE(size, 200);
    EXPECT_EQ((modules - 8 - 21) % 4, 0);  // a real QR size: 21 + 4k modules plus the zone
  }
}

TEST(QrImage, TextTooLongForAnyVersionIsRefused) {
  // Lowercase text needs byte mode, where the largest QR code holds 2953 bytes, so 8000 cannot
  // fit.
  EXPECT_EQ(components::qr_data_url(std::string(8000, 'x')), std::unexpected(components::QrImageError::EncodeFailed));
}

TEST(QrImage, Base64UsesTheStandardAlphabetWithPadding) {
  // The lengths cover no padding, one pad and two. The bytes fb ff split into the six-bit values
  // 62, 63 and 60, which reach both "+" and "/", the two characters the URL-safe alphabet
  // replaces.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="}};
  for (const auto& [in, out] : cases) EXPECT_EQ(components::base64(in), out);
}

}  // namespace
