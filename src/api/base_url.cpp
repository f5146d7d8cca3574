#include "api/base_url.hpp"

#include <cstdlib>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "build_config.hpp"
#include "log/log.hpp"

namespace kestrune::api {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

bool is_loopback(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // Any 127.0.0.0/8 address written as a dotted quad.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace

std::expected<std::string, std::string> check_base_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::unexpected("cannot parse the address");
  const std::string input(text);
  if (curl_url_set(url.get(), CURLUPART_URL, input.c_str(), 0) != CURLUE_OK) {
    return std::unexpected("not a valid URL");
  }
  const auto scheme = part(url.get(), CURLUPART_SCHEME);
  const auto host = part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::unexpected("not a valid URL");
  if (part(url.get(), CURLUPART_USER) || part(url.get(), CURLUPART_QUERY) || part(url.get(), CURLUPART_FRAGMENT)) {
    return std::unexpected("user names, queries and fragments are not allowed");
  }
  if (*scheme == "http") {
    if (!is_loopback(*host)) return std::unexpected("plain http is allowed only for a loopback host");
  } else if (*scheme != "https") {
    return std::unexpected("only https is allowed");
  }
  std::string result = input;
  while (result.ends_with('/')) result.pop_back();
  return result;
}

std::string resolve_base_url(std::optional<std::string_view> override_url) {
  const std::string fallback(build::api_base_url);
  if (!override_url || override_url->empty()) return fallback;
  auto checked = check_base_url(*override_url);
  if (!checked) {
    spdlog::error("Refusing API base URL from KESTRUNE_API_BASE ({}); using {}", checked.error(), fallback);
    return fallback;
  }
  return *checked;
}

std::string resolve_base_url_from_environment() {
  const char* value = std::getenv("KESTRUNE_API_BASE");
  return resolve_base_url(value ? std::optional<std::string_view>(value) : std::nullopt);
}

}  // namespace kestrune::api
