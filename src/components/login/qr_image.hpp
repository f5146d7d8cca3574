#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrune::components {

enum class QrImageError : std::uint8_t { EncodeFailed };

// The QR code of `text` as SVG: automatic version, a quiet zone of 4 modules, "#000" on
// "#fff", each module 200 / (modules including the quiet zone) pixels, at least 1.
std::expected<std::string, QrImageError> qr_svg(std::string_view text);

// The same image as a `data:image/svg+xml;base64,` URL for an <img> source.
std::expected<std::string, QrImageError> qr_data_url(std::string_view text);

// Standard Base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace kestrune::components
