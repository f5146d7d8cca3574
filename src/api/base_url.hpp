#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::api {

// The build's base URL, or `override_url` (KESTRUNE_API_BASE) when it passes
// url::check_override_url.
// A refused override is logged and the build's URL is used.
std::string resolve_base_url(std::optional<std::string_view> override_url);
std::string resolve_base_url_from_environment();

}  // namespace kestrune::api
