#pragma once

#include <string>

namespace kestrune::vpn {

// Failure of the tunnel-core operations; the display texts reach the user unchanged.
struct VpnError {
  enum class Kind { Config, Start, Stop, LibraryLoad };
  Kind kind;
  std::string message;

  std::string display() const;
  bool operator==(const VpnError&) const = default;
};

}  // namespace kestrune::vpn
