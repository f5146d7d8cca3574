#pragma once

#include <span>

namespace kestrune::shell {

// Fills `out` from the system's cryptographic random source; false when it cannot.
bool fill_random(std::span<unsigned char> out);

}  // namespace kestrune::shell
