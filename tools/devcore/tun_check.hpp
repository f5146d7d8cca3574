#pragma once

#include <expected>
#include <string>

namespace devcore {

// Whether this process may create a TUN device; the error reads like a system error
// in lower case ("...: operation not permitted").
std::expected<void, std::string> check_tun_available();

}  // namespace devcore
