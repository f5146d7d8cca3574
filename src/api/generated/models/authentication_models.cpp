/*
 * Converts the authentication models from and to JSON. Each read overload chains its fields on an
 * ObjectReader and returns the outcome of the whole chain through result(), while each to_json
 * overload builds an object and dumps it as text for a request body. ordered_json keeps the keys
 * in the order they are assigned, so the order of the statements is the order on the wire.
 */
#include "api/generated/models/authentication_models.hpp"

#include <nlohmann/json.hpp>

namespace kestrune::api::models {

ReadResult read(const nlohmann::json& j, LoginResponseModel& out) {
  return ObjectReader(j, LoginResponseModel::model_name)
      .required("id", out.id)
      .required("username", out.username)
      .required("access_token", out.access_token)
      .optional("access_token_expire_in", out.access_token_expire_in)
      .required("refresh_token", out.refresh_token)
      .optional("refresh_token_expire_in", out.refresh_token_expire_in)
      .result();
}

ReadResult read(const nlohmann::json& j, EmailLoginSendCodeResponseModel& out) {
  return ObjectReader(j, EmailLoginSendCodeResponseModel::model_name)
      .required("resend", out.resend)
      .required("expire_in", out.expire_in)
      .result();
}

ReadResult read(const nlohmann::json& j, QrCodeScanRecordUuidModel& out) {
  return ObjectReader(j, QrCodeScanRecordUuidModel::model_name)
      .required("uuid", out.uuid)
      .required("url", out.url)
      .result();
}

// The key "expir" is looked up exactly as spelled, so renaming the field must leave the string
// alone. Only status is required; callers cannot count on a login_result being there.
ReadResult read(const nlohmann::json& j, QrCodeScanRecordStatusModel& out) {
  return ObjectReader(j, QrCodeScanRecordStatusModel::model_name)
      .required("status", out.status)
      .optional("expir", out.expir)
      .optional("login_result", out.login_result)
      .optional("client_type", out.client_type)
      .optional("client_ip", out.client_ip)
      .optional("client_ip_description", out.client_ip_description)
      .optional("client_ua", out.client_ua)
      .result();
}

// The dump arguments give compact text with non-ASCII characters left as they are. The replace
// handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
std::string to_json(const PasswordLoginRequestModel& model) {
  nlohmann::ordered_json j;
  j["username"] = model.username;
  j["password"] = model.password;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_json(const EmailLoginSendCodeRequestModel& model) {
  nlohmann::ordered_json j;
  j["email"] = model.email;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_json(const EmailLoginRequestModel& model) {
  nlohmann::ordered_json j;
  j["email"] = model.email;
  j["code"] = model.code;
  // Unset fields are left out instead of being sent as null: with only email "a" and code "1" the
  // text is {"email":"a","code":"1"}.
  if (model.referer_id) j["referer_id"] = *model.referer_id;
  if (model.agent_id) j["agent_id"] = *model.agent_id;
  if (model.channel) j["channel"] = *model.channel;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_json(const LoginRefreshRequestModel& model) {
  nlohmann::ordered_json j;
  j["refresh_token"] = model.refresh_token;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The JSON library escapes the value, so a uuid of a"b becomes {"uuid":"a\"b"} and cannot break
// the object's structure.
std::string to_json(const GetUuidStatusRequestModel& model) {
  nlohmann::ordered_json j;
  j["uuid"] = model.uuid;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kestrune::api::models
