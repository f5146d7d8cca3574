#include <curl/curl.h>

#include <memory>

#include "curl/curl_library.hpp"
#include "url/url_parts.hpp"

namespace kestrune::url {
namespace {

struct UrlDeleter {
  const curl::CurlLibrary* lib;
  void operator()(CURLU* url) const { lib->url_cleanup(url); }
};

std::optional<std::string> part(const curl::CurlLibrary& lib, CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (lib.url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  lib.free(text);
  return value;
}

}  // namespace

std::optional<UrlParts> split_url(const std::string& text) {
  // Without libcurl no text passes for a URL; the transports say why.
  const auto& lib = curl::library();
  if (!lib) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> url(lib->url(), UrlDeleter{&*lib});
  if (!url || lib->url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = part(*lib, url.get(), CURLUPART_SCHEME);
  auto host = part(*lib, url.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  return UrlParts{
      .scheme = *scheme,
      .host = *host,
      .user = part(*lib, url.get(), CURLUPART_USER).has_value(),
      .password = part(*lib, url.get(), CURLUPART_PASSWORD).has_value(),
      .query = part(*lib, url.get(), CURLUPART_QUERY).has_value(),
      .fragment = part(*lib, url.get(), CURLUPART_FRAGMENT).has_value(),
  };
}

}  // namespace kestrune::url
