#pragma once

#include <asio/awaitable.hpp>

#include "api/client.hpp"
#include "i18n/language.hpp"

namespace kestrune::components {

// The calls the settings page makes; the `ApiClient` in the application, a script in tests.
class SettingsApi {
 public:
  virtual ~SettingsApi() = default;
  virtual asio::awaitable<void> update_language(i18n::Language language) = 0;
  // Tells the service, then clears and saves the tokens.
  virtual asio::awaitable<void> logout() = 0;
};

class ClientSettingsApi final : public SettingsApi {
 public:
  explicit ClientSettingsApi(api::ApiClient client) : client_(std::move(client)) {}
  asio::awaitable<void> update_language(i18n::Language language) override {
    co_await client_.update_language(language);
  }
  asio::awaitable<void> logout() override { co_await client_.logout(); }

 private:
  api::ApiClient client_;
};

}  // namespace kestrune::components
