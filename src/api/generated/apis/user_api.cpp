/*
 * Binds the two account calls to the shared pipeline, both with the authorised flag set. The
 * profile call parses a model, while the password change only looks at the status.
 */
#include "api/generated/apis/user_api.hpp"

#include "api/generated/apis/pipeline.hpp"

namespace kestrune::api::apis {

asio::awaitable<std::expected<models::ProfileResponseModel, ApiCallError<ApiUserProfilePostError>>>
api_user_profile_post(const ApiConfiguration& configuration) {
  EndpointRequest request{"/api/user/profile", std::nullopt, true};
  co_return co_await call_for_model<models::ProfileResponseModel, ApiUserProfilePostError>(configuration, request);
}

// Success carries no data: a status outside 400–599 is enough, whatever the body says.
asio::awaitable<std::expected<void, ApiCallError<ApiUserChangePasswordPostError>>> api_user_change_password_post(
    const ApiConfiguration& configuration, models::ChangePasswordRequestModel body) {
  EndpointRequest request{"/api/user/change_password", models::to_json(body), true};
  co_return co_await call_without_model<ApiUserChangePasswordPostError>(configuration, request);
}

}  // namespace kestrune::api::apis
