/*
 * Declares the server list the service returns, together with the plan and server type numbers it
 * may contain. The read overloads fill the structs, and the EnumTraits specialisations decide
 * which numbers are accepted. Plan is also used by the account models in user_models.hpp, so a
 * change to it affects both.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/generated/models/json_reader.hpp"

namespace kestrune::api::models {

// Membership plan levels; a server's "tier" is the plan it requires.
enum class Plan : std::int32_t { Free = 1, Basic = 2, Plus = 3, Ultimate = 4 };
enum class ServerType : std::int32_t { Type1 = 1, Type2 = 2 };

// Numbering starts at 1, so a 0 from the service is refused. A new plan has to be listed here too,
// or servers that carry it fail to read.
template <>
struct EnumTraits<Plan> {
  static constexpr std::string_view name = "Plan";
  static constexpr std::array values{Plan::Free, Plan::Basic, Plan::Plus, Plan::Ultimate};
};

template <>
struct EnumTraits<ServerType> {
  static constexpr std::string_view name = "ServerType";
  static constexpr std::array values{ServerType::Type1, ServerType::Type2};
};

struct ServerV2 {
  static constexpr std::string_view model_name = "ServerV2";
  std::optional<std::int64_t> id;
  std::optional<ServerType> type;
  std::optional<Plan> tier;
  std::optional<std::string> name;
  std::optional<std::string> country_code;
  std::optional<std::string> country;
  std::optional<std::string> region;
  std::optional<std::string> city;
  // Read as a double, which accepts whole numbers too: both 40 and 40.5 are valid in the JSON.
  std::optional<double> load_percent;
  std::optional<std::string> domain;
  std::optional<std::string> ip;
  std::optional<std::int32_t> port;
  std::optional<std::int32_t> openvpn_port;
  std::optional<std::int32_t> api_port;
  std::optional<std::int32_t> ping_port;
  std::optional<std::int32_t> connect_port;
  std::optional<std::int64_t> connection;
  std::optional<std::int64_t> connection_limit;
  std::optional<bool> is_customization;
  // Compares every field, including changing ones such as load_percent and connection, so the same
  // server read twice can compare unequal.
  bool operator==(const ServerV2&) const = default;
};

struct ServerV2ListResponseModel {
  static constexpr std::string_view model_name = "ServerV2ListResponseModel";
  std::vector<ServerV2> servers;
};

// The vector reader calls this overload for each element of `servers`.
ReadResult read(const nlohmann::json& j, ServerV2& out);
ReadResult read(const nlohmann::json& j, ServerV2ListResponseModel& out);

}  // namespace kestrune::api::models
