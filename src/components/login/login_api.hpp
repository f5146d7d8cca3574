/*
 * Separates the login page from the API client. The page awaits the abstract calls and gets either
 * a model or an `ApiError` as a value, and `ClientLoginApi` forwards them to the client it owns.
 * For a QR sign-in the calls build on each other: the uuid from `get_qr_code_uuid` goes into
 * `check_qr_code_status`, and the tokens of a confirmed scan go into `save_tokens`.
 */
#pragma once

#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "api/api_error.hpp"
#include "api/client.hpp"
#include "api/generated/models/authentication_models.hpp"

namespace kestrune::components {

// The calls the login page makes; the `ApiClient` in the application, a script in tests.
class LoginApi {
 public:
  virtual ~LoginApi() = default;
  using Login = std::expected<api::models::LoginResponseModel, api::ApiError>;
  // Strings are taken by value here and below, because a coroutine may outlive its caller's
  // arguments; a reference could dangle after the first suspension.
  virtual asio::awaitable<Login> password_login(std::string username, std::string password) = 0;
  virtual asio::awaitable<std::expected<api::models::EmailLoginSendCodeResponseModel, api::ApiError>>
  email_login_send_code(std::string email) = 0;
  virtual asio::awaitable<Login> email_login(std::string email, std::string code) = 0;
  virtual asio::awaitable<std::expected<api::models::QrCodeScanRecordUuidModel, api::ApiError>> get_qr_code_uuid() = 0;
  virtual asio::awaitable<std::expected<api::models::QrCodeScanRecordStatusModel, api::ApiError>> check_qr_code_status(
      std::string uuid) = 0;
  // The page calls this only for a confirmed QR scan; after a password or e-mail sign-in it goes
  // on without it.
  virtual asio::awaitable<std::expected<void, api::ApiError>> save_tokens(std::string access_token,
                                                                          std::string refresh_token) = 0;
};

class ClientLoginApi final : public LoginApi {
 public:
  explicit ClientLoginApi(api::ApiClient client) : client_(std::move(client)) {}
  asio::awaitable<Login> password_login(std::string username, std::string password) override {
    co_return co_await client_.password_login(std::move(username), std::move(password));
  }
  asio::awaitable<std::expected<api::models::EmailLoginSendCodeResponseModel, api::ApiError>> email_login_send_code(
      std::string email) override {
    co_return co_await client_.email_login_send_code(std::move(email));
  }
  asio::awaitable<Login> email_login(std::string email, std::string code) override {
    co_return co_await client_.email_login(std::move(email), std::move(code));
  }
  asio::awaitable<std::expected<api::models::QrCodeScanRecordUuidModel, api::ApiError>> get_qr_code_uuid() override {
    co_return co_await client_.get_qr_code_uuid();
  }
  asio::awaitable<std::expected<api::models::QrCodeScanRecordStatusModel, api::ApiError>> check_qr_code_status(
      std::string uuid) override {
    co_return co_await client_.check_qr_code_status(std::move(uuid));
  }
  asio::awaitable<std::expected<void, api::ApiError>> save_tokens(std::string access_token,
                                                                  std::string refresh_token) override {
    co_return co_await client_.save_tokens(std::move(access_token), std::move(refresh_token));
  }

 private:
  // Running calls use this member, so the object must outlive them; the page's coroutines hold a
  // shared pointer for that.
  api::ApiClient client_;
};

}  // namespace kestrune::components
