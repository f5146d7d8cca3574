/*
 * Lets the password dialog change a password without knowing the API client: `ClientPasswordApi`
 * passes the call on and returns its result or error unchanged.
 */
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "api/api_error.hpp"
#include "api/client.hpp"

namespace kestrune::components {

// The call the password dialog makes; the `ApiClient` in the application, a script in tests.
class PasswordApi {
 public:
  virtual ~PasswordApi() = default;
  // Both strings are taken by value, so the suspended coroutine owns them.
  virtual asio::awaitable<std::expected<void, api::ApiError>> change_password(
      std::string new_password, std::optional<std::string> current_password) = 0;
};

class ClientPasswordApi final : public PasswordApi {
 public:
  explicit ClientPasswordApi(api::ApiClient client) : client_(std::move(client)) {}
  asio::awaitable<std::expected<void, api::ApiError>> change_password(
      std::string new_password, std::optional<std::string> current_password) override {
    co_return co_await client_.change_password(std::move(new_password), std::move(current_password));
  }

 private:
  // A running call uses this member, so the object must outlive it.
  api::ApiClient client_;
};

}  // namespace kestrune::components
