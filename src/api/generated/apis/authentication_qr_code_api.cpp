#include "api/generated/apis/authentication_qr_code_api.hpp"

#include "api/generated/apis/pipeline.hpp"

namespace kestrune::api::apis {

asio::awaitable<std::expected<models::QrCodeScanRecordUuidModel, ApiCallError<ApiAuthenticationqrcodeGetUuidPostError>>>
api_authenticationqrcode_get_uuid_post(const ApiConfiguration& configuration) {
  co_return co_await call_for_model<models::QrCodeScanRecordUuidModel, ApiAuthenticationqrcodeGetUuidPostError>(
      configuration, {"/api/authenticationqrcode/get_uuid", std::nullopt, false});
}

asio::awaitable<
    std::expected<models::QrCodeScanRecordStatusModel, ApiCallError<ApiAuthenticationqrcodeGetUuidStatusPostError>>>
api_authenticationqrcode_get_uuid_status_post(const ApiConfiguration& configuration,
                                              models::GetUuidStatusRequestModel body) {
  co_return co_await call_for_model<models::QrCodeScanRecordStatusModel, ApiAuthenticationqrcodeGetUuidStatusPostError>(
      configuration, {"/api/authenticationqrcode/get_uuid_status", models::to_json(body), false});
}

}  // namespace kestrune::api::apis
