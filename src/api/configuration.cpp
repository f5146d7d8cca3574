/*
 * Supplies the parts of the connection settings that are computed at run time: a web client
 * carrying the resolved language as a header, and the user agent string.
 */
#include "api/configuration.hpp"

#include <fmt/format.h>

#include "build_config.hpp"

namespace kestrune::api {

std::string_view accept_language_code(i18n::Language resolved) { return i18n::language_tag(resolved); }

WebClient build_web_client(i18n::Language language, const LanguageResolver& resolve,
                           std::shared_ptr<HttpTransport> transport, asio::any_io_executor pool) {
  // Calling an empty std::function would throw std::bad_function_call, so without a resolver the
  // language is used as given.
  const auto resolved = resolve ? resolve(language) : language;
  WebClient client{std::move(transport), std::move(pool), {}};
  client.default_headers.push_back({"accept-language", std::string(accept_language_code(resolved))});
  return client;
}

std::string default_user_agent() {
  return fmt::format("KestruneApp/{} ({}; {})", build::version(), build::os, build::arch);
}

}  // namespace kestrune::api
