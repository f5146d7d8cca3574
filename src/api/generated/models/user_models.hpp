/*
 * Declares the signed-in user's profile, the VPN account inside it and the password change
 * request. The read overloads fill the first two, checking enum numbers against the EnumTraits
 * lists, and to_json writes the third. Plan comes from server_models.hpp, so an account's plan and
 * a server's tier share one numbering.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "api/generated/models/json_reader.hpp"
#include "api/generated/models/server_models.hpp"

namespace kestrune::api::models {

enum class AccountType : std::int32_t { Type0 = 0, Type1 = 1 };
enum class VpnAccountStatus : std::int32_t { StatusMinus1 = -1, Status0 = 0, Status1 = 1 };

// Numbers outside `values` are refused when read, so a new enumerator must be listed here as well.
template <>
struct EnumTraits<AccountType> {
  static constexpr std::string_view name = "AccountType";
  static constexpr std::array values{AccountType::Type0, AccountType::Type1};
};

// The list includes a negative code: -1, 0 and 1 are accepted, 2 is refused.
template <>
struct EnumTraits<VpnAccountStatus> {
  static constexpr std::string_view name = "VpnAccountStatus";
  static constexpr std::array values{VpnAccountStatus::StatusMinus1, VpnAccountStatus::Status0,
                                     VpnAccountStatus::Status1};
};

struct VpnModel {
  static constexpr std::string_view model_name = "VpnModel";
  // A named default is needed because Plan has no enumerator for 0, which is what
  // zero-initialising would give.
  Plan plan = Plan::Free;
  std::optional<std::int32_t> plan_expire_in;
  std::string username;
  std::string password;
  VpnAccountStatus status = VpnAccountStatus::Status0;
  std::int32_t connection = 0;
  std::int32_t connection_max = 0;
  bool operator==(const VpnModel&) const = default;
};

struct ProfileResponseModel {
  static constexpr std::string_view model_name = "ProfileResponseModel";
  std::int64_t id = 0;
  AccountType account_type = AccountType::Type0;
  std::string username;
  std::optional<std::string> email;
  bool email_verified = false;
  std::optional<std::string> mobile;
  bool mobile_verified = false;
  std::optional<std::string> real_name;
  std::optional<std::string> avatar_uri;
  VpnModel vpn;
  bool restricted = false;
  bool password_set = false;
  // Includes `vpn`, so a change in the nested account, such as its connection count, makes two
  // profiles unequal.
  bool operator==(const ProfileResponseModel&) const = default;
};

ReadResult read(const nlohmann::json& j, VpnModel& out);
ReadResult read(const nlohmann::json& j, ProfileResponseModel& out);

// `password` is the new password; the current one is optional and travels under its own key.
struct ChangePasswordRequestModel {
  std::string password;
  std::optional<std::string> password_current;  // left out of the body when absent
};

std::string to_json(const ChangePasswordRequestModel& model);

}  // namespace kestrune::api::models
