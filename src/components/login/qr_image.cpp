/*
 * Draws a text as a QR code in SVG and packs the SVG into a data URL. `qr_data_url` chains the
 * other two functions: `qr_svg` encodes and draws, `base64` makes the result fit for a URL. Only
 * the encoding step can fail, and its error is passed on unchanged.
 */
#include "components/login/qr_image.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <fmt/format.h>
#include <qrencode.h>

namespace kestrune::components {
namespace {

constexpr int quiet_zone = 4;
constexpr int target_pixels = 200;

// The C library allocates the code, so its own function has to free it.
struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::expected<std::string, QrImageError> qr_svg(std::string_view text) {
  // libqrencode wants a terminated string; version 0 lets it pick the smallest that fits.
  const std::string terminated(text);
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString8bit(terminated.c_str(), 0, QR_ECLEVEL_M));
  // Null means the text could not be encoded, for instance because it is too long for the largest
  // version.
  if (!code || code->width <= 0) return std::unexpected(QrImageError::EncodeFailed);

  const int width = code->width;
  const int modules = width + 2 * quiet_zone;
  // Whole pixels keep the modules even, so the image is usually a little under 200. A code 21
  // modules wide has 29 with the margins: 200 / 29 gives 6 pixels each and a size of 174.
  const int unit = std::max(1, target_pixels / modules);
  const int size = modules * unit;

  std::string svg = fmt::format(
      "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" "
      "viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
      "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"#fff\"/><path fill=\"#000\" d=\"",
      size);
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
      // Bit 0 of each module byte says dark.
      if ((code->data[y * width + x] & 1) == 0) continue;
      // Each dark module is a closed square in one shared path. With a unit of 6, the module at 0,
      // 0 gives "M24 24h6v6h-6z".
      fmt::format_to(std::back_inserter(svg), "M{} {}h{}v{}h-{}z", (x + quiet_zone) * unit, (y + quiet_zone) * unit,
                     unit, unit, unit);
    }
  }
  svg += "\"/></svg>\n";
  return svg;
}

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t at = 0;
  // The step through unsigned char keeps bytes from 0x80 up from being sign-extended into the
  // neighbouring bits.
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t v = byte(at) << 16 | byte(at + 1) << 8 | byte(at + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(v >> shift) & 0x3f]);
  }
  // One or two bytes are left over and are padded to four characters: "M" (0x4D) gives the indexes
  // 19 and 16, hence "TQ==".
  if (const std::size_t rest = bytes.size() - at; rest > 0) {
    const std::uint32_t v = byte(at) << 16 | (rest == 2 ? byte(at + 1) << 8 : 0);
    out.push_back(alphabet[(v >> 18) & 0x3f]);
    out.push_back(alphabet[(v >> 12) & 0x3f]);
    out.push_back(rest == 2 ? alphabet[(v >> 6) & 0x3f] : '=');
    out.push_back('=');
  }
  return out;
}

std::expected<std::string, QrImageError> qr_data_url(std::string_view text) {
  auto svg = qr_svg(text);
  if (!svg) return std::unexpected(svg.error());
  return "data:image/svg+xml;base64," + base64(*svg);
}

}  // namespace kestrune::components
