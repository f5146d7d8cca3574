/*
 * Declares the two calls of a QR code login: the first yields a uuid and a url, the second takes a
 * uuid and yields its status. Both read errors as PublicErrorBody, each under its own tag type.
 */
#pragma once

#include <expected>

#include <asio/awaitable.hpp>

#include "api/call_error.hpp"
#include "api/configuration.hpp"
#include "api/generated/models/authentication_models.hpp"
#include "api/generated/models/error_models.hpp"

namespace kestrune::api::apis {

using ApiAuthenticationqrcodeGetUuidPostError =
    models::EndpointError<struct ApiAuthenticationqrcodeGetUuidPostTag, models::PublicErrorBody>;
using ApiAuthenticationqrcodeGetUuidStatusPostError =
    models::EndpointError<struct ApiAuthenticationqrcodeGetUuidStatusPostTag, models::PublicErrorBody>;

// `configuration` is held by reference, so it must stay alive until the awaited call completes.
asio::awaitable<std::expected<models::QrCodeScanRecordUuidModel, ApiCallError<ApiAuthenticationqrcodeGetUuidPostError>>>
api_authenticationqrcode_get_uuid_post(const ApiConfiguration& configuration);

asio::awaitable<
    std::expected<models::QrCodeScanRecordStatusModel, ApiCallError<ApiAuthenticationqrcodeGetUuidStatusPostError>>>
api_authenticationqrcode_get_uuid_status_post(const ApiConfiguration& configuration,
                                              models::GetUuidStatusRequestModel body);

}  // namespace kestrune::api::apis
