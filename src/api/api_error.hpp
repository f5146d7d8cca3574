#pragma once

#include <cstdint>
#include <string_view>

namespace kestrune::api {

// The client-level error that pages see.
enum class ApiError : std::uint8_t { Network = 0, Auth = 1, Server = 2, TokenExpired = 3 };

// "Network error", "Authentication failed", "Server error", "Token expired".
std::string_view to_string(ApiError error);
// The variant name, as log lines print it: "Network", "Auth", "Server", "TokenExpired".
std::string_view debug_name(ApiError error);

}  // namespace kestrune::api
