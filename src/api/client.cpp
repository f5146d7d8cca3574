/*
 * Runs the client's calls to the service and keeps its sign-in state. Endpoint calls read the
 * configuration under a shared lock; replacing the bearer token or the web client takes the
 * exclusive lock. Sign-ins save the tokens they receive, the server list and the profile renew
 * refused tokens and try again, and the remaining calls just report failure. The coroutines hold
 * the shared state by value, so it lives until they end, even if the ApiClient is gone.
 */
#include "api/client.hpp"

#include <string_view>
#include <utility>

#include "api/base_url.hpp"
#include "api/call_error.hpp"
#include "api/generated/apis/authentication_api.hpp"
#include "api/generated/apis/authentication_qr_code_api.hpp"
#include "api/generated/apis/server_api.hpp"
#include "api/generated/apis/user_api.hpp"
#include "api/system_transport.hpp"
#include "async/shared_mutex.hpp"
#include "log/log.hpp"

namespace kestrune::api {

// The configuration lock is always taken before the settings store's own lock.
struct ApiClient::Shared {
  // Held shared for the whole of an endpoint call and exclusively while the configuration changes,
  // so a change waits for running calls to finish.
  async::SharedMutex lock;
  ApiConfiguration configuration;
  std::shared_ptr<storage::Storage> storage;
  std::shared_ptr<HttpTransport> transport;
  LanguageResolver resolve_language;
};

namespace {

using SharedPtr = std::shared_ptr<ApiClient::Shared>;

// Runs one endpoint call with the configuration read-locked until its result is parsed.
// Closures are passed as named values: GCC 12 destroys closures that are temporaries of a
// co_await expression twice.
template <typename Call>
auto locked_call(SharedPtr shared, Call call) -> decltype(call(std::declval<const ApiConfiguration&>())) {
  // The guard lives in this coroutine's frame and is released when the result is handed back.
  // Callers can therefore take the exclusive lock afterwards; doing so from inside `call` would
  // wait for itself.
  auto guard = co_await shared->lock.lock_shared();
  co_return co_await call(shared->configuration);
}

asio::awaitable<std::expected<void, ApiError>> save_tokens_impl(SharedPtr shared, std::string access_token,
                                                                std::string refresh_token) {
  auto guard = co_await shared->lock.lock();
  // Copied here because the next line moves the string away.
  shared->configuration.bearer_access_token = access_token;
  shared->storage->set_access_token(std::move(access_token));
  shared->storage->set_refresh_token(std::move(refresh_token));
  // A failed save reports Network, but the new bearer token is already in the configuration and
  // later calls use it.
  if (auto saved = shared->storage->save(); !saved) {
    spdlog::error("Failed to save tokens: {}", saved.error().message);
    co_return std::unexpected(ApiError::Network);
  }
  co_return std::expected<void, ApiError>{};
}

asio::awaitable<std::expected<models::LoginResponseModel, ApiError>> refresh_token_impl(SharedPtr shared) {
  auto stored = shared->storage->refresh_token();
  // With no refresh token there is nothing to send, so the sign-in counts as expired without a
  // request.
  if (!stored) co_return std::unexpected(ApiError::TokenExpired);

  auto call = [&](const ApiConfiguration& configuration) {
    return apis::api_authentication_login_refresh_post(configuration, {*stored});
  };
  auto renewed = co_await locked_call(shared, call);
  if (!renewed) {
    spdlog::error("Token refresh failed: {}", renewed.error().to_string());
    // Only the service's refusal ends the sign-in; an unreachable service keeps the tokens.
    if (!renewed.error().refuses_renewal()) co_return std::unexpected(ApiError::Network);
    // Reached for an answer such as 400 or 401. A 408, 429 or 500, or a broken connection, has
    // already returned Network above with the tokens kept.
    auto guard = co_await shared->lock.lock();
    shared->configuration.bearer_access_token.reset();
    shared->storage->clear_tokens();
    (void)shared->storage->save();  // signed out in memory either way
    co_return std::unexpected(ApiError::TokenExpired);
  }

  // The service may hand out a new refresh token as well, so both tokens are replaced together
  // under one exclusive lock, and no call can start with the old bearer token in between.
  auto guard = co_await shared->lock.lock();
  shared->configuration.bearer_access_token = renewed->access_token;
  shared->storage->set_access_token(renewed->access_token);
  shared->storage->set_refresh_token(renewed->refresh_token);
  // The caller gets Network although the new tokens are already in use in memory, so
  // call_with_renewal() stops here without repeating its request.
  if (auto saved = shared->storage->save(); !saved) {
    spdlog::error("Failed to save refreshed tokens: {}", saved.error().message);
    co_return std::unexpected(ApiError::Network);
  }
  co_return std::move(*renewed);
}

// The value type of an endpoint call's successful result.
template <typename Call>
using CallValue =
    typename decltype(std::declval<Call&>()(std::declval<const ApiConfiguration&>()))::value_type::value_type;

// Renews the tokens at most once and repeats the call at most once.
template <typename Call>
asio::awaitable<std::expected<CallValue<Call>, ApiError>> call_with_renewal(SharedPtr shared, std::string_view name,
                                                                            Call call) {
  // `call` is copied, not moved, because it may be needed again for the second attempt. The shared
  // lock is free again once this returns, which the renewal depends on.
  auto first = co_await locked_call(shared, call);
  if (first) co_return std::move(*first);

  // Only a 401 or 403 answer leads to a renewal. A 500 or a lost connection ends here, since new
  // tokens would not help.
  if (!first.error().refuses_token()) {
    spdlog::error("{} failed: {}", name, first.error().to_string());
    co_return std::unexpected(ApiError::Network);
  }
  spdlog::info("Token expired, attempting to refresh...");
  if (auto renewed = co_await refresh_token_impl(shared); !renewed) {
    spdlog::error("Failed to refresh token: {}", debug_name(renewed.error()));
    // `TokenExpired` when the service refused the renewal; `Network` keeps the sign-in.
    co_return std::unexpected(renewed.error());
  }
  spdlog::info("Token refreshed successfully, retrying request...");
  // Reads the configuration afresh, so this attempt carries the renewed bearer token. A call
  // refused with 401 and then renewed makes three requests in all: the call, the renewal and the
  // repeat.
  auto second = co_await locked_call(shared, call);
  if (second) co_return std::move(*second);
  spdlog::error("Retry {} failed: {}", name, second.error().to_string());
  // A second refusal is also reported as Network: there is no further renewal, and the tokens just
  // saved are kept.
  co_return std::unexpected(ApiError::Network);
}

// For endpoints whose Model carries access_token and refresh_token. The sign-in counts as
// successful only once both are saved; if saving fails, the caller gets Network even though the
// service accepted the login.
template <typename Model, typename Call>
asio::awaitable<std::expected<Model, ApiError>> sign_in(SharedPtr shared, std::string_view failure_log, Call call) {
  auto response = co_await locked_call(shared, call);
  if (!response) {
    spdlog::error("{}{}", failure_log, response.error().to_string());
    co_return std::unexpected(ApiError::Network);
  }
  // The read lock is released here, before save_tokens takes the write lock.
  if (!co_await save_tokens_impl(shared, response->access_token, response->refresh_token)) {
    co_return std::unexpected(ApiError::Network);
  }
  // save_tokens_impl() received copies of the tokens, so the response is still whole when it is
  // moved out.
  co_return std::move(*response);
}

// For calls where a refused token has no special meaning: every failure, a 401 included, becomes
// Network, and neither the tokens nor the configuration change.
template <typename Model, typename Call>
asio::awaitable<std::expected<Model, ApiError>> plain_call(SharedPtr shared, std::string_view failure_log, Call call) {
  auto response = co_await locked_call(shared, call);
  if (!response) {
    spdlog::error("{}{}", failure_log, response.error().to_string());
    co_return std::unexpected(ApiError::Network);
  }
  co_return std::move(*response);
}

}  // namespace

ApiClient ApiClient::create(std::shared_ptr<storage::Storage> storage, Options options) {
  auto shared = std::make_shared<Shared>();
  // The parameter is empty after this move, so the lines below read the storage through `shared`.
  shared->storage = std::move(storage);
  shared->transport = options.transport ? std::move(options.transport) : make_system_transport(options.stop);
  shared->resolve_language = std::move(options.resolve_language);
  auto& configuration = shared->configuration;
  configuration.web_client =
      build_web_client(shared->storage->language(), shared->resolve_language, shared->transport, options.pool);
  // A base path given in the options is used as it is; the environment variable and its check
  // apply only without one.
  configuration.base_path = options.base_path ? *options.base_path : resolve_base_url_from_environment();
  configuration.user_agent = default_user_agent();
  // Takes over the token of a stored sign-in, so the first call can already be authorised without
  // a new login.
  configuration.bearer_access_token = shared->storage->access_token();
  return ApiClient(std::move(shared));
}

asio::awaitable<std::expected<models::LoginResponseModel, ApiError>> ApiClient::password_login(
    std::string username, std::string password) const {
  // This function returns before the request starts, as the awaitable runs only when awaited. The
  // body is therefore moved into the closure, which the coroutine frame keeps; the log prefix is a
  // literal and needs no owner.
  return sign_in<models::LoginResponseModel>(
      shared_, "Login request failed: ",
      [body = models::PasswordLoginRequestModel{std::move(username), std::move(password)}](const ApiConfiguration& c) {
        return apis::api_authentication_password_login_post(c, body);
      });
}

asio::awaitable<std::expected<models::EmailLoginSendCodeResponseModel, ApiError>> ApiClient::email_login_send_code(
    std::string email) const {
  return plain_call<models::EmailLoginSendCodeResponseModel>(
      shared_, "Send email code failed: ",
      [body = models::EmailLoginSendCodeRequestModel{std::move(email)}](const ApiConfiguration& c) {
        return apis::api_authentication_email_login_send_code_post(c, body);
      });
}

asio::awaitable<std::expected<models::LoginResponseModel, ApiError>> ApiClient::email_login(std::string email,
                                                                                            std::string code) const {
  // Ends like password_login(): the tokens in the answer are saved before the caller sees the
  // response.
  return sign_in<models::LoginResponseModel>(
      shared_, "Email login failed: ",
      [body = models::EmailLoginRequestModel{std::move(email), std::move(code), {}, {}, {}}](
          const ApiConfiguration& c) { return apis::api_authentication_email_login_post(c, body); });
}

asio::awaitable<std::expected<models::QrCodeScanRecordUuidModel, ApiError>> ApiClient::get_qr_code_uuid() const {
  return plain_call<models::QrCodeScanRecordUuidModel>(shared_,
                                                       "Get QR code UUID failed: ", [](const ApiConfiguration& c) {
                                                         return apis::api_authenticationqrcode_get_uuid_post(c);
                                                       });
}

asio::awaitable<std::expected<models::QrCodeScanRecordStatusModel, ApiError>> ApiClient::check_qr_code_status(
    std::string uuid) const {
  // Only reports the status. Unlike the two sign-in calls above, this path saves no tokens.
  return plain_call<models::QrCodeScanRecordStatusModel>(
      shared_, "Check QR code status failed: ",
      [body = models::GetUuidStatusRequestModel{std::move(uuid)}](const ApiConfiguration& c) {
        return apis::api_authenticationqrcode_get_uuid_status_post(c, body);
      });
}

asio::awaitable<std::expected<void, ApiError>> ApiClient::save_tokens(std::string access_token,
                                                                      std::string refresh_token) const {
  return save_tokens_impl(shared_, std::move(access_token), std::move(refresh_token));
}

asio::awaitable<std::expected<models::LoginResponseModel, ApiError>> ApiClient::refresh_token() const {
  return refresh_token_impl(shared_);
}

namespace {

// The service is told first, while the bearer token is still in the configuration; clearing it
// earlier would send the request without it.
asio::awaitable<void> logout_impl(SharedPtr shared) {
  // Signing out locally does not depend on what the service answers.
  auto call = [](const ApiConfiguration& c) { return apis::api_authentication_logout_post(c); };
  (void)co_await locked_call(shared, call);
  auto guard = co_await shared->lock.lock();
  shared->configuration.bearer_access_token.reset();
  shared->storage->clear_tokens();
  // A failed save is only logged, because the bearer token is already gone from memory and the
  // caller gets no result.
  if (auto saved = shared->storage->save(); !saved) {
    spdlog::error("Failed to save after logout: {}", saved.error().message);
  }
}

asio::awaitable<std::expected<std::vector<models::ServerV2>, ApiError>> server_list_impl(SharedPtr shared) {
  auto call = [](const ApiConfiguration& c) { return apis::api_server_server_list_post(c); };
  auto list = co_await call_with_renewal(shared, "get_server_list", call);
  // Passes on the distinction made by the renewal: TokenExpired means the sign-in is over, Network
  // that it was kept.
  if (!list) co_return std::unexpected(list.error());
  co_return std::move(list->servers);
}

asio::awaitable<std::expected<void, ApiError>> change_password_impl(SharedPtr shared,
                                                                    models::ChangePasswordRequestModel body) {
  // Capturing `body` by reference works because the closure and the body live in the same
  // coroutine frame until the call has been awaited.
  auto call = [&](const ApiConfiguration& c) { return apis::api_user_change_password_post(c, body); };
  auto changed = co_await locked_call(shared, call);
  if (changed) co_return std::expected<void, ApiError>{};
  // A 401 or 403 is reported as TokenExpired straight away: no renewal is attempted, and the
  // stored tokens stay as they are.
  if (changed.error().refuses_token()) {
    spdlog::error("change_password failed: token expired");
    co_return std::unexpected(ApiError::TokenExpired);
  }
  spdlog::error("change_password failed: {}", changed.error().to_string());
  co_return std::unexpected(ApiError::Network);
}

asio::awaitable<void> update_language_impl(SharedPtr shared, i18n::Language language) {
  // Built before the exclusive lock is taken, so other calls are held up only for the move below.
  auto client =
      build_web_client(language, shared->resolve_language, shared->transport, shared->configuration.web_client.pool);
  // Copied out before `client` is moved. The log line takes the first default header as the
  // language, so that header must exist and come first.
  const auto code = client.default_headers.front().value;
  {
    auto guard = co_await shared->lock.lock();
    // Calls already running finish with the old client, since the exclusive lock waits for them;
    // later calls use the new language.
    shared->configuration.web_client = std::move(client);
  }
  spdlog::info("API client language updated to: {}", code);
}

asio::awaitable<ApiConfiguration> configuration_impl(SharedPtr shared) {
  auto guard = co_await shared->lock.lock_shared();
  // Returns a copy, so later changes of token or language do not show up in it.
  co_return shared->configuration;
}

}  // namespace

asio::awaitable<void> ApiClient::logout() const { return logout_impl(shared_); }

asio::awaitable<std::expected<std::vector<models::ServerV2>, ApiError>> ApiClient::get_server_list() const {
  return server_list_impl(shared_);
}

asio::awaitable<std::expected<models::ProfileResponseModel, ApiError>> ApiClient::get_user_profile() const {
  // A failed renewal reaches the caller unchanged, so a page can tell an ended sign-in from a
  // service that was out of reach.
  return call_with_renewal(shared_, "get_user_profile",
                           [](const ApiConfiguration& c) { return apis::api_user_profile_post(c); });
}

asio::awaitable<std::expected<void, ApiError>> ApiClient::change_password(
    std::string new_password, std::optional<std::string> current_password) const {
  return change_password_impl(shared_, {std::move(new_password), std::move(current_password)});
}

asio::awaitable<void> ApiClient::update_language(i18n::Language language) const {
  return update_language_impl(shared_, language);
}

asio::awaitable<ApiConfiguration> ApiClient::configuration() const { return configuration_impl(shared_); }

}  // namespace kestrune::api
