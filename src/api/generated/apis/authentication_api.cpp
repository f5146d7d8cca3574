/*
 * Binds five authentication endpoints to the shared request pipeline. Each function fills an
 * EndpointRequest with a path, an optional JSON body and the authorised flag, then awaits
 * call_for_model or call_without_model, which send it and turn the answer into a result or a typed
 * error. The request is a named local because the pipeline takes it by reference, so it has to
 * live in the coroutine frame across the suspension.
 */
#include "api/generated/apis/authentication_api.hpp"

#include "api/generated/apis/pipeline.hpp"

namespace kestrune::api::apis {

// The body is taken by value, so the coroutine frame owns it even if the awaitable is started
// after the caller's own copy is gone.
asio::awaitable<ApiResult<models::LoginResponseModel, ApiAuthenticationPasswordLoginPostError>>
api_authentication_password_login_post(const ApiConfiguration& configuration, models::PasswordLoginRequestModel body) {
  EndpointRequest request{"/api/authentication/password_login", models::to_json(body), false};
  co_return co_await call_for_model<models::LoginResponseModel, ApiAuthenticationPasswordLoginPostError>(configuration,
                                                                                                         request);
}

asio::awaitable<ApiResult<models::EmailLoginSendCodeResponseModel, ApiAuthenticationEmailLoginSendCodePostError>>
api_authentication_email_login_send_code_post(const ApiConfiguration& configuration,
                                              models::EmailLoginSendCodeRequestModel body) {
  EndpointRequest request{"/api/authentication/email_login_send_code", models::to_json(body), false};
  co_return co_await call_for_model<models::EmailLoginSendCodeResponseModel,
                                    ApiAuthenticationEmailLoginSendCodePostError>(configuration, request);
}

asio::awaitable<ApiResult<models::LoginResponseModel, ApiAuthenticationEmailLoginPostError>>
api_authentication_email_login_post(const ApiConfiguration& configuration, models::EmailLoginRequestModel body) {
  EndpointRequest request{"/api/authentication/email_login", models::to_json(body), false};
  co_return co_await call_for_model<models::LoginResponseModel, ApiAuthenticationEmailLoginPostError>(configuration,
                                                                                                      request);
}

// The refresh token travels in the JSON body. The flag is false, so no Authorization header goes
// out even while the configuration still holds an access token.
asio::awaitable<ApiResult<models::LoginResponseModel, ApiAuthenticationLoginRefreshPostError>>
api_authentication_login_refresh_post(const ApiConfiguration& configuration, models::LoginRefreshRequestModel body) {
  EndpointRequest request{"/api/authentication/login_refresh", models::to_json(body), false};
  co_return co_await call_for_model<models::LoginResponseModel, ApiAuthenticationLoginRefreshPostError>(configuration,
                                                                                                        request);
}

// A status outside 400–599 counts as success and the body of such an answer is ignored. If no
// token is set, the request still goes out, without the Authorization header.
asio::awaitable<ApiResult<void, ApiAuthenticationLogoutPostError>> api_authentication_logout_post(
    const ApiConfiguration& configuration) {
  EndpointRequest request{"/api/authentication/logout", std::nullopt, true};
  co_return co_await call_without_model<ApiAuthenticationLogoutPostError>(configuration, request);
}

}  // namespace kestrune::api::apis
