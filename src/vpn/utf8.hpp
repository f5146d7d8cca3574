#pragma once

#include <string>
#include <string_view>

namespace kestrune::vpn {

// Bytes from outside (core texts, datagrams) as valid UTF-8: every invalid
// sequence becomes U+FFFD, as a lossy decoder does; never fails.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kestrune::vpn
