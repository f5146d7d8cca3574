/*
 * Reports the tunnel core's version, ruling out a failed load and a null pointer before calling
 * the library.
 */
#include "components/settings/core_version.hpp"

namespace kestrune::components {

std::string core_version_text(const std::expected<vpn::CoreLibrary*, std::string>& core) {
  if (!core || *core == nullptr) return "library not loaded";
  auto version = (*core)->get_version();
  return version ? *version : "unknown";
}

}  // namespace kestrune::components
