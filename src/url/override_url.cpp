/*
 * Decides whether a service address may replace the built-in one. check_override_url splits the
 * text with the platform's URL parser, refuses extra parts, then judges scheme and host, asking
 * is_loopback_host when the scheme is plain http.
 */
#include "url/override_url.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include "url/url_parts.hpp"

namespace kestrune::url {
namespace {

std::string lower(std::string text) {
  // tolower is undefined for negative values, hence the unsigned char parameter.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// Expects a lower-case host. A name such as "127.example" fails on its first letter, and "127.1"
// fails because it has one dot instead of three.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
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

std::expected<std::string, std::string> check_override_url(std::string_view text) {
  const std::string input(text);
  const auto parts = split_url(input);
  if (!parts) return std::unexpected("not a valid URL");
  const auto& scheme = parts->scheme;
  const auto& host = parts->host;
  if (scheme.empty() || host.empty()) return std::unexpected("not a valid URL");
  // A user name in the address could make "https://trusted.example@other.example" look trusted.
  if (parts->user || parts->password || parts->query || parts->fragment) {
    return std::unexpected("user names, queries and fragments are not allowed");
  }
  const auto scheme_name = lower(scheme);
  if (scheme_name == "http") {
    if (!is_loopback_host(lower(host))) return std::unexpected("plain http is allowed only for a loopback host");
  } else if (scheme_name != "https") {
    return std::unexpected("only https is allowed");
  }
  // The caller's own text is returned, not a rebuilt URL; an ending of "//" loses both slashes.
  std::string result = input;
  while (result.ends_with('/')) result.pop_back();
  return result;
}

}  // namespace kestrune::url
