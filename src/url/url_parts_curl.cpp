/*
 * Splits a URL with libcurl's URL API, for the address checks that need its scheme, host and the
 * presence of other parts.
 */
#include <curl/curl.h>

#include <memory>

#include "url/url_parts.hpp"

namespace kestrune::url {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// curl_url_get allocates the text, so it is copied and then released with curl_free. A part that
// the URL lacks gives an absent result.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

std::optional<UrlParts> split_url(const std::string& text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  // With flags 0 libcurl does not guess a scheme, so a bare host name is refused here.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  return UrlParts{
      .scheme = *scheme,
      .host = *host,
      .user = part(url.get(), CURLUPART_USER).has_value(),
      .password = part(url.get(), CURLUPART_PASSWORD).has_value(),
      .query = part(url.get(), CURLUPART_QUERY).has_value(),
      .fragment = part(url.get(), CURLUPART_FRAGMENT).has_value(),
  };
}

}  // namespace kestrune::url
