#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::api {

// Checks an API base URL: https anywhere, plain http only for a loopback host.
// The result has no trailing slash; the error is the reason for refusing it.
std::expected<std::string, std::string> check_base_url(std::string_view url);

// The build's base URL, or `override_url` (KESTRUNE_API_BASE) when it passes the check.
// A refused override is logged and the build's URL is used.
std::string resolve_base_url(std::optional<std::string_view> override_url);
std::string resolve_base_url_from_environment();

}  // namespace kestrune::api
