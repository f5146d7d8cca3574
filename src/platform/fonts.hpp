#pragma once

#include <string_view>

namespace kestrune::platform {

// Whether the system has a font of exactly this family (not a substitute for it).
bool font_family_installed(std::string_view family);

}  // namespace kestrune::platform
