#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.hpp"
#include "i18n/language.hpp"

namespace kestrune::api {

// Connection settings of every request. The defaults are generic and are all replaced
// when the client is built, so they never reach the wire.
struct ApiConfiguration {
  std::string base_path = "http://localhost";
  std::optional<std::string> user_agent = "kestrune-api-client";
  WebClient web_client;
  std::optional<std::string> bearer_access_token;
};

// Turns `System` into a concrete language; the application passes the interface's resolution.
using LanguageResolver = std::function<i18n::Language(i18n::Language)>;

// The Accept-Language value of a language after resolution ("en", "zh-CN", ...).
std::string_view accept_language_code(i18n::Language resolved);

// A client whose only default header is "accept-language" for the resolved `language`.
WebClient build_web_client(i18n::Language language, const LanguageResolver& resolve,
                           std::shared_ptr<HttpTransport> transport, asio::any_io_executor pool);

// "KestruneApp/0.6.0 (linux; x86_64)" from the build target.
std::string default_user_agent();

}  // namespace kestrune::api
