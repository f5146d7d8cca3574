#include "curl/curl_library.hpp"

#include "platform/dynamic_library.hpp"

namespace kestrune::curl {

std::expected<CurlLibrary, std::string> load_curl_library(const std::string& file) {
  // Kept loaded: libcurl's global state and its TLS library's stay until the process ends.
  return platform::load_functions<CurlLibrary>(file, [](platform::FunctionResolver& get, CurlLibrary& api) {
    get(api.global_init, "curl_global_init");
    get(api.easy_init, "curl_easy_init");
    get(api.easy_setopt, "curl_easy_setopt");
    get(api.easy_perform, "curl_easy_perform");
    get(api.easy_getinfo, "curl_easy_getinfo");
    get(api.easy_strerror, "curl_easy_strerror");
    get(api.easy_cleanup, "curl_easy_cleanup");
    get(api.slist_append, "curl_slist_append");
    get(api.slist_free_all, "curl_slist_free_all");
    get(api.url, "curl_url");
    get(api.url_set, "curl_url_set");
    get(api.url_get, "curl_url_get");
    get(api.url_cleanup, "curl_url_cleanup");
    get(api.free, "curl_free");
  });
}

const std::expected<CurlLibrary, std::string>& library() {
  // The soname comes from the build, which also makes it a dependency of the package.
  static const auto loaded = []() -> std::expected<CurlLibrary, std::string> {
    auto api = load_curl_library(KESTRUNE_CURL_LIBRARY);
    if (!api) return api;
    if (CURLcode rc = api->global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
      return std::unexpected(std::string("libcurl: ") + api->easy_strerror(rc));
    return api;
  }();
  return loaded;
}

}  // namespace kestrune::curl
