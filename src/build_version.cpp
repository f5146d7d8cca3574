/*
 * Returns the version text that a macro fixes at build time.
 */
#include "build_config.hpp"

namespace kestrune::build {

std::string_view version() { return KESTRUNE_VERSION_TEXT; }

}  // namespace kestrune::build
