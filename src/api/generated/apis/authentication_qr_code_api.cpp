/*
 * Sends the two QR code login calls through the shared pipeline: one obtains a uuid, the other
 * asks for the status of a given uuid. Neither sends a bearer token. Each makes a single request,
 * so repeating the status query is up to the caller.
 */
#include "api/generated/apis/authentication_qr_code_api.hpp"

#include "api/generated/apis/pipeline.hpp"

namespace kestrune::api::apis {

asio::awaitable<std::expected<models::QrCodeScanRecordUuidModel, ApiCallError<ApiAuthenticationqrcodeGetUuidPostError>>>
api_authenticationqrcode_get_uuid_post(const ApiConfiguration& configuration) {
  EndpointRequest request{"/api/authenticationqrcode/get_uuid", std::nullopt, false};
  co_return co_await call_for_model<models::QrCodeScanRecordUuidModel, ApiAuthenticationqrcodeGetUuidPostError>(
      configuration, request);
}

asio::awaitable<
    std::expected<models::QrCodeScanRecordStatusModel, ApiCallError<ApiAuthenticationqrcodeGetUuidStatusPostError>>>
api_authenticationqrcode_get_uuid_status_post(const ApiConfiguration& configuration,
                                              models::GetUuidStatusRequestModel body) {
  // The uuid goes into the JSON body; the path stays the same for every query.
  EndpointRequest request{"/api/authenticationqrcode/get_uuid_status", models::to_json(body), false};
  co_return co_await call_for_model<models::QrCodeScanRecordStatusModel, ApiAuthenticationqrcodeGetUuidStatusPostError>(
      configuration, request);
}

}  // namespace kestrune::api::apis
