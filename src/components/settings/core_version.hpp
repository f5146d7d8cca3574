#pragma once

#include <expected>
#include <string>

#include "vpn/core_library.hpp"

namespace kestrune::components {

// What the About row shows after "Core: ": the core's own text, "unknown" when it gives none,
// "library not loaded" when the library could not be loaded. Calls the core: run on the pool.
std::string core_version_text(const std::expected<vpn::CoreLibrary*, std::string>& core);

}  // namespace kestrune::components
