/*
 * Reads the server list and its entries from parsed JSON through ObjectReader. The list needs its
 * "servers" key, while a single server may lack any field.
 */
#include "api/generated/models/server_models.hpp"

#include <nlohmann/json.hpp>

namespace kestrune::api::models {

// Missing or null fields stay empty, but a present field of the wrong type or an unlisted enum
// number fails the whole server.
ReadResult read(const nlohmann::json& j, ServerV2& out) {
  return ObjectReader(j, ServerV2::model_name)
      .optional("id", out.id)
      .optional("type", out.type)
      .optional("tier", out.tier)
      .optional("name", out.name)
      .optional("country_code", out.country_code)
      .optional("country", out.country)
      .optional("region", out.region)
      .optional("city", out.city)
      .optional("load_percent", out.load_percent)
      .optional("domain", out.domain)
      .optional("ip", out.ip)
      .optional("port", out.port)
      .optional("openvpn_port", out.openvpn_port)
      .optional("api_port", out.api_port)
      .optional("ping_port", out.ping_port)
      .optional("connect_port", out.connect_port)
      .optional("connection", out.connection)
      .optional("connection_limit", out.connection_limit)
      .optional("is_customization", out.is_customization)
      .result();
}

// One bad entry fails the whole list, and the message gives the path: a tier of 5 in the first
// server yields "ServerV2ListResponseModel.servers: [0]: ServerV2.tier: invalid value: 5 is not a
// Plan". An empty array is accepted.
ReadResult read(const nlohmann::json& j, ServerV2ListResponseModel& out) {
  return ObjectReader(j, ServerV2ListResponseModel::model_name).required("servers", out.servers).result();
}

}  // namespace kestrune::api::models
