/*
 * Reads the user's profile with its nested VPN account, and writes the body of a password change.
 * Required keys must be present and not null; the optional ones may be either.
 */
#include "api/generated/models/user_models.hpp"

#include <nlohmann/json.hpp>

namespace kestrune::api::models {

ReadResult read(const nlohmann::json& j, VpnModel& out) {
  return ObjectReader(j, VpnModel::model_name)
      .required("plan", out.plan)
      .optional("plan_expire_in", out.plan_expire_in)
      .required("username", out.username)
      .required("password", out.password)
      .required("status", out.status)
      .required("connection", out.connection)
      .required("connection_max", out.connection_max)
      .result();
}

// The nested "vpn" object goes through the VpnModel overload, so its errors carry both names: a
// plan of 9 gives "ProfileResponseModel.vpn: VpnModel.plan: invalid value: 9 is not a Plan".
ReadResult read(const nlohmann::json& j, ProfileResponseModel& out) {
  return ObjectReader(j, ProfileResponseModel::model_name)
      .required("id", out.id)
      .required("account_type", out.account_type)
      .required("username", out.username)
      .optional("email", out.email)
      .required("email_verified", out.email_verified)
      .optional("mobile", out.mobile)
      .required("mobile_verified", out.mobile_verified)
      .optional("real_name", out.real_name)
      .optional("avatar_uri", out.avatar_uri)
      .required("vpn", out.vpn)
      .required("restricted", out.restricted)
      .required("password_set", out.password_set)
      .result();
}

std::string to_json(const ChangePasswordRequestModel& model) {
  // ordered_json keeps insertion order; the plain json type would sort the keys by name.
  nlohmann::ordered_json j;
  j["password"] = model.password;
  if (model.password_current) j["password_current"] = *model.password_current;
  // Indent -1 gives one compact line and `false` leaves non-ASCII text as UTF-8. The `replace`
  // handler swaps invalid UTF-8 for U+FFFD, where the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kestrune::api::models
