/*
 * Fetches the server list through the shared pipeline with an empty body and no bearer token, and
 * yields the parsed response model or the endpoint's typed error.
 */
#include "api/generated/apis/server_api.hpp"

#include "api/generated/apis/pipeline.hpp"

namespace kestrune::api::apis {

asio::awaitable<std::expected<models::ServerV2ListResponseModel, ApiCallError<ApiServerServerListPostError>>>
api_server_server_list_post(const ApiConfiguration& configuration) {
  EndpointRequest request{"/api/server/server_list", std::nullopt, false};
  co_return co_await call_for_model<models::ServerV2ListResponseModel, ApiServerServerListPostError>(configuration,
                                                                                                     request);
}

}  // namespace kestrune::api::apis
