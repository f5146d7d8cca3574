#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "api/api_error.hpp"
#include "api/configuration.hpp"
#include "api/generated/models/authentication_models.hpp"
#include "api/generated/models/server_models.hpp"
#include "api/generated/models/user_models.hpp"
#include "i18n/language.hpp"
#include "storage/storage.hpp"

namespace kestrune::api {

// The gateway to the service's account and server API. A cheap handle: copies share
// one configuration and one settings store. Operations are coroutines for the app thread;
// transfers run on the worker pool.
class ApiClient {
 public:
  struct Options {
    asio::any_io_executor pool;                // where blocking transfers run
    std::shared_ptr<HttpTransport> transport;  // libcurl when empty
    LanguageResolver resolve_language;         // resolution of `System`; identity when empty
    std::optional<std::string> base_path;      // the build's URL or KESTRUNE_API_BASE when empty
    std::stop_token stop;                      // shutdown: ends the default transport's transfers
  };

  static ApiClient create(std::shared_ptr<storage::Storage> storage, Options options);

  // Sign-in and tokens.
  asio::awaitable<std::expected<models::LoginResponseModel, ApiError>> password_login(std::string username,
                                                                                      std::string password) const;
  asio::awaitable<std::expected<models::EmailLoginSendCodeResponseModel, ApiError>> email_login_send_code(
      std::string email) const;
  asio::awaitable<std::expected<models::LoginResponseModel, ApiError>> email_login(std::string email,
                                                                                   std::string code) const;
  asio::awaitable<std::expected<models::QrCodeScanRecordUuidModel, ApiError>> get_qr_code_uuid() const;
  asio::awaitable<std::expected<models::QrCodeScanRecordStatusModel, ApiError>> check_qr_code_status(
      std::string uuid) const;
  asio::awaitable<std::expected<void, ApiError>> save_tokens(std::string access_token, std::string refresh_token) const;
  asio::awaitable<std::expected<models::LoginResponseModel, ApiError>> refresh_token() const;
  asio::awaitable<void> logout() const;

  // Account data.
  asio::awaitable<std::expected<std::vector<models::ServerV2>, ApiError>> get_server_list() const;
  asio::awaitable<std::expected<models::ProfileResponseModel, ApiError>> get_user_profile() const;
  asio::awaitable<std::expected<void, ApiError>> change_password(std::string new_password,
                                                                 std::optional<std::string> current_password) const;

  asio::awaitable<void> update_language(i18n::Language language) const;

  // A copy of the current settings, taken under the read lock.
  asio::awaitable<ApiConfiguration> configuration() const;

  struct Shared;

 private:
  explicit ApiClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace kestrune::api
