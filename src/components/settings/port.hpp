#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune::components {

// The port field's text as a listening port: an optional leading "+", then decimal digits
// only, within 1..65535. Anything else (empty, signs, spaces, 0, overflow) gives none.
std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace kestrune::components
