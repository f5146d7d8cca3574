/*
 * Declares the authentication calls as coroutines that share one result shape: the model, or
 * nothing for logout, or else an ApiCallError around the endpoint's own error type. The sign-in
 * and refresh calls go out without a bearer token and read errors as PublicErrorBody, while logout
 * sends the token and reads AuthorisedErrorBody. The tag structs need no definition; they make
 * each endpoint's error a distinct type even where the body type is the same.
 */
#pragma once

#include <expected>

#include <asio/awaitable.hpp>

#include "api/call_error.hpp"
#include "api/configuration.hpp"
#include "api/generated/models/authentication_models.hpp"
#include "api/generated/models/error_models.hpp"

namespace kestrune::api::apis {

using ApiAuthenticationPasswordLoginPostError =
    models::EndpointError<struct ApiAuthenticationPasswordLoginPostTag, models::PublicErrorBody>;
using ApiAuthenticationEmailLoginSendCodePostError =
    models::EndpointError<struct ApiAuthenticationEmailLoginSendCodePostTag, models::PublicErrorBody>;
using ApiAuthenticationEmailLoginPostError =
    models::EndpointError<struct ApiAuthenticationEmailLoginPostTag, models::PublicErrorBody>;
using ApiAuthenticationLoginRefreshPostError =
    models::EndpointError<struct ApiAuthenticationLoginRefreshPostTag, models::PublicErrorBody>;
using ApiAuthenticationLogoutPostError =
    models::EndpointError<struct ApiAuthenticationLogoutPostTag, models::AuthorisedErrorBody>;

// E covers 400–599 answers only. Transport, I/O and JSON failures travel in the same ApiCallError,
// so callers have a single error channel to handle.
template <typename T, typename E>
using ApiResult = std::expected<T, ApiCallError<E>>;

// Callers keep `configuration` alive (and read-locked) until the call completes.
asio::awaitable<ApiResult<models::LoginResponseModel, ApiAuthenticationPasswordLoginPostError>>
api_authentication_password_login_post(const ApiConfiguration& configuration, models::PasswordLoginRequestModel body);

asio::awaitable<ApiResult<models::EmailLoginSendCodeResponseModel, ApiAuthenticationEmailLoginSendCodePostError>>
api_authentication_email_login_send_code_post(const ApiConfiguration& configuration,
                                              models::EmailLoginSendCodeRequestModel body);

asio::awaitable<ApiResult<models::LoginResponseModel, ApiAuthenticationEmailLoginPostError>>
api_authentication_email_login_post(const ApiConfiguration& configuration, models::EmailLoginRequestModel body);

// Returns the new tokens without storing them: `configuration` is const here, so putting them in
// place is left to the caller.
asio::awaitable<ApiResult<models::LoginResponseModel, ApiAuthenticationLoginRefreshPostError>>
api_authentication_login_refresh_post(const ApiConfiguration& configuration, models::LoginRefreshRequestModel body);

asio::awaitable<ApiResult<void, ApiAuthenticationLogoutPostError>> api_authentication_logout_post(
    const ApiConfiguration& configuration);

}  // namespace kestrune::api::apis
