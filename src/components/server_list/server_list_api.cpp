#include "components/server_list/server_list_api.hpp"

#include "vpn/server_key.hpp"

namespace kestrune::components {
namespace {

template <typename T>
void put(nlohmann::json& out, const char* key, const std::optional<T>& value) {
  if (!value) return;
  if constexpr (std::is_enum_v<T>) {
    out[key] = static_cast<std::underlying_type_t<T>>(*value);
  } else {
    out[key] = *value;
  }
}

}  // namespace

app::ServerInfo server_info(const api::models::ServerV2& server) {
  nlohmann::json record = nlohmann::json::object();
  put(record, "id", server.id);
  put(record, "type", server.type);
  put(record, "tier", server.tier);
  put(record, "name", server.name);
  put(record, "country_code", server.country_code);
  put(record, "country", server.country);
  put(record, "region", server.region);
  put(record, "city", server.city);
  put(record, "load_percent", server.load_percent);
  put(record, "domain", server.domain);
  put(record, "ip", server.ip);
  put(record, "port", server.port);
  put(record, "openvpn_port", server.openvpn_port);
  put(record, "api_port", server.api_port);
  put(record, "ping_port", server.ping_port);
  put(record, "connect_port", server.connect_port);
  put(record, "connection", server.connection);
  put(record, "connection_limit", server.connection_limit);
  put(record, "is_customization", server.is_customization);
  std::optional<std::string_view> name;
  if (server.name) name = *server.name;
  return app::ServerInfo{std::move(record), vpn::server_key(name), std::nullopt};
}

}  // namespace kestrune::components
