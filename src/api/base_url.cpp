/*
 * Chooses the API's base URL: an override that passes the check wins, and anything else falls back
 * to the build's URL.
 */
#include "api/base_url.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "build_config.hpp"
#include "log/log.hpp"
#include "url/override_url.hpp"

namespace kestrune::api {

std::string resolve_base_url(std::optional<std::string_view> override_url) {
  const std::string fallback(build::api_base_url);
  // An empty override counts as unset and logs nothing.
  if (!override_url || override_url->empty()) return fallback;
  auto checked = url::check_override_url(*override_url);
  if (!checked) {
    spdlog::error("Refusing API base URL from KESTRUNE_API_BASE ({}); using {}", checked.error(), fallback);
    return fallback;
  }
  return *checked;
}

std::string resolve_base_url_from_environment() {
  const char* value = std::getenv("KESTRUNE_API_BASE");
  // A string_view must not be built from a null pointer, so an unset variable becomes nullopt.
  return resolve_base_url(value ? std::optional<std::string_view>(value) : std::nullopt);
}

}  // namespace kestrune::api
