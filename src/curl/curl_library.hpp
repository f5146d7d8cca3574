#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace kestrune::curl {

// The functions of libcurl the client uses. The library and the dozen it brings along (TLS,
// LDAP, SSH, ...) are opened with the first transfer or URL check, not with the program: loaded
// with the program, they lengthened the window's start-up.
struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_free) free;
};

// Opens the library at `file` and resolves every function; the loader's error text otherwise.
// The library stays loaded for the rest of the process.
std::expected<CurlLibrary, std::string> load_curl_library(const std::string& file);

// The process's libcurl, opened and globally initialised on the first call (any thread);
// the reason when it cannot be had, the same on every call.
const std::expected<CurlLibrary, std::string>& library();

}  // namespace kestrune::curl
