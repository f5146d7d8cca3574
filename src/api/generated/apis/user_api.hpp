/*
 * Declares the account calls that send the bearer token, for reading the profile and changing the
 * password. Errors are read as AuthorisedErrorBody, under a separate tag type for each endpoint.
 */
#pragma once

#include <expected>

#include <asio/awaitable.hpp>

#include "api/call_error.hpp"
#include "api/configuration.hpp"
#include "api/generated/models/error_models.hpp"
#include "api/generated/models/user_models.hpp"

namespace kestrune::api::apis {

using ApiUserProfilePostError = models::EndpointError<struct ApiUserProfilePostTag, models::AuthorisedErrorBody>;
using ApiUserChangePasswordPostError =
    models::EndpointError<struct ApiUserChangePasswordPostTag, models::AuthorisedErrorBody>;

// Without a token in `configuration` the request still goes out, just with no Authorization
// header.
asio::awaitable<std::expected<models::ProfileResponseModel, ApiCallError<ApiUserProfilePostError>>>
api_user_profile_post(const ApiConfiguration& configuration);

asio::awaitable<std::expected<void, ApiCallError<ApiUserChangePasswordPostError>>> api_user_change_password_post(
    const ApiConfiguration& configuration, models::ChangePasswordRequestModel body);

}  // namespace kestrune::api::apis
