/*
 * Declares the data exchanged when signing in by password, e-mailed code, refresh token or QR
 * code. Response structs are filled by the read overloads, which return a reason on failure and
 * nothing on success; request structs become body text through to_json. The QR enumerations list
 * their accepted numbers in EnumTraits, which the generic enum reader in json_reader.hpp consults.
 * Optional fields keep a missing value distinct from a zero or an empty string.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "api/generated/models/json_reader.hpp"

namespace kestrune::api::models {

struct LoginResponseModel {
  static constexpr std::string_view model_name = "LoginResponseModel";
  std::int64_t id = 0;
  std::string username;
  std::string access_token;
  std::optional<std::int32_t> access_token_expire_in;
  std::string refresh_token;
  std::optional<std::int32_t> refresh_token_expire_in;
};

struct EmailLoginSendCodeResponseModel {
  static constexpr std::string_view model_name = "EmailLoginSendCodeResponseModel";
  std::int32_t resend = 0;
  std::int32_t expire_in = 0;
};

struct QrCodeScanRecordUuidModel {
  static constexpr std::string_view model_name = "QrCodeScanRecordUuidModel";
  std::string uuid;
  std::string url;
};

// The enum reader compares codes as signed 64-bit integers, so -1 matches Expired, while 3 matches
// nothing and is reported as an invalid value.
enum class QrCodeScanStatus : std::int32_t { Expired = -1, Waiting = 0, Scanned = 1, Confirmed = 2 };

// The client only passes these codes on; their meaning is the service's.
enum class QrClientType : std::int32_t {
  Code0 = 0,
  Code1 = 1,
  Code10 = 10,
  Code11 = 11,
  Code12 = 12,
  Code13 = 13,
  Code14 = 14,
  Code20 = 20,
  Code21 = 21,
  Code22 = 22,
};

// The enum reader accepts just what `values` lists, so a new enumerator must be added here as well
// or its number is refused.
template <>
struct EnumTraits<QrCodeScanStatus> {
  static constexpr std::string_view name = "QrCodeScanStatus";
  static constexpr std::array values{QrCodeScanStatus::Expired, QrCodeScanStatus::Waiting, QrCodeScanStatus::Scanned,
                                     QrCodeScanStatus::Confirmed};
};

// The codes have gaps, so they are listed singly instead of being checked as a range: 14 and 20
// pass, 15 is refused.
template <>
struct EnumTraits<QrClientType> {
  static constexpr std::string_view name = "QrClientType";
  static constexpr std::array values{
      QrClientType::Code0,  QrClientType::Code1,  QrClientType::Code10, QrClientType::Code11, QrClientType::Code12,
      QrClientType::Code13, QrClientType::Code14, QrClientType::Code20, QrClientType::Code21, QrClientType::Code22};
};

struct QrCodeScanRecordStatusModel {
  static constexpr std::string_view model_name = "QrCodeScanRecordStatusModel";
  QrCodeScanStatus status = QrCodeScanStatus::Waiting;
  std::optional<std::int32_t> expir;
  // Held by value, so LoginResponseModel has to be fully defined above this struct.
  std::optional<LoginResponseModel> login_result;
  std::optional<QrClientType> client_type;
  std::optional<std::string> client_ip;
  std::optional<std::string> client_ip_description;
  std::optional<std::string> client_ua;
};

// parse_model finds these overloads through the namespace of the model argument, so they must stay
// in the same namespace as the structs.
ReadResult read(const nlohmann::json& j, LoginResponseModel& out);
ReadResult read(const nlohmann::json& j, EmailLoginSendCodeResponseModel& out);
ReadResult read(const nlohmann::json& j, QrCodeScanRecordUuidModel& out);
ReadResult read(const nlohmann::json& j, QrCodeScanRecordStatusModel& out);

// Request models: serialised with their keys in field order.
struct PasswordLoginRequestModel {
  std::string username;
  std::string password;
};
struct EmailLoginSendCodeRequestModel {
  std::string email;
};
struct EmailLoginRequestModel {
  std::string email;
  std::string code;
  std::optional<std::int64_t> referer_id;  // left out of the body when absent
  std::optional<std::int64_t> agent_id;
  std::optional<std::string> channel;
};
struct LoginRefreshRequestModel {
  std::string refresh_token;
};
struct GetUuidStatusRequestModel {
  std::string uuid;
};

std::string to_json(const PasswordLoginRequestModel& model);
std::string to_json(const EmailLoginSendCodeRequestModel& model);
std::string to_json(const EmailLoginRequestModel& model);
std::string to_json(const LoginRefreshRequestModel& model);
std::string to_json(const GetUuidStatusRequestModel& model);

}  // namespace kestrune::api::models
