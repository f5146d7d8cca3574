/*
 * Turns a server received from the API into the list entry used by the application. Text and
 * numbers are copied as they came, but each port passes a range check that drops an unusable value
 * and keeps the server. The key is derived from the name, and the latency starts empty, which the
 * list ranks as untested.
 */
#include "components/server_list/server_list_api.hpp"

#include "log/log.hpp"
#include "vpn/server_key.hpp"

namespace kestrune::components {
namespace {

// A port that cannot be dialled counts as absent, so the default port applies; it is logged,
// since it means the service sent a broken record.
std::optional<std::uint16_t> port(const api::models::ServerV2& server, const char* field,
                                  const std::optional<std::int32_t>& value) {
  if (!value) return std::nullopt;
  // Checked before the cast: 65616 as a uint16_t would wrap to 80 and pass for a real port.
  if (*value >= 1 && *value <= 65535) return static_cast<std::uint16_t>(*value);
  spdlog::warn("Server {}: {} {} is out of range, ignored", server.name.value_or("unknown"), field, *value);
  return std::nullopt;
}

}  // namespace

app::ServerInfo server_info(const api::models::ServerV2& server) {
  app::ServerRecord record{
      .id = server.id,
      .type = server.type,
      .tier = server.tier,
      .name = server.name,
      .country_code = server.country_code,
      .country = server.country,
      .region = server.region,
      .city = server.city,
      .load_percent = server.load_percent,
      .domain = server.domain,
      .ip = server.ip,
      .port = port(server, "port", server.port),
      .openvpn_port = port(server, "openvpn_port", server.openvpn_port),
      .api_port = port(server, "api_port", server.api_port),
      .ping_port = port(server, "ping_port", server.ping_port),
      .connect_port = port(server, "connect_port", server.connect_port),
      .connection = server.connection,
      .connection_limit = server.connection_limit,
      .is_customization = server.is_customization,
  };
  // Taken before `record` is moved into the result, since the name cannot be relied on after that.
  const auto key = vpn::server_key(record.name);
  return app::ServerInfo{std::move(record), key, std::nullopt};
}

}  // namespace kestrune::components
