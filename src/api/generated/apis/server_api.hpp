#pragma once

#include <expected>

#include <asio/awaitable.hpp>

#include "api/call_error.hpp"
#include "api/configuration.hpp"
#include "api/generated/models/error_models.hpp"
#include "api/generated/models/server_models.hpp"

namespace kestrune::api::apis {

using ApiServerServerListPostError = models::EndpointError<struct ApiServerServerListPostTag, models::PublicErrorBody>;

// Sends no Authorization header, whatever token is set.
asio::awaitable<std::expected<models::ServerV2ListResponseModel, ApiCallError<ApiServerServerListPostError>>>
api_server_server_list_post(const ApiConfiguration& configuration);

}  // namespace kestrune::api::apis
