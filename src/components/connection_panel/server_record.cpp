/*
 * Reads server records, which are loose JSON, into typed values, and finds the selected server in
 * the store. A missing field, a wrong type or a record that is no object does not throw but counts
 * as absent, so callers deal with empty optionals or default ports.
 */
#include "components/connection_panel/server_record.hpp"

namespace kestrune::components {
namespace {

// Ports outside 1..65535 cannot be dialled, so they count as absent.
std::optional<std::uint32_t> port_field(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(key);
  // Only JSON integers pass: 443 is taken, but "443" and 443.0 count as absent.
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  auto value = it->get<std::int64_t>();
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::string> text_field(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The address may stay empty and must be checked by the caller; the ports always get a value. For
// the tunnel, "connect_port" comes before "port", then the default: with 0 in the first and 8443
// in the second, the 0 is out of range and 8443 is used.
ServerTarget server_target(const nlohmann::json& record) {
  ServerTarget target;
  target.name = text_field(record, "name");
  target.ip = text_field(record, "ip");
  target.key_port = port_field(record, "ping_port").value_or(40500);
  auto tunnel = port_field(record, "connect_port");
  if (!tunnel) tunnel = port_field(record, "port");
  target.tunnel_port = tunnel.value_or(40600);
  return target;
}

// Null means either no selection or a selected key that is not in the list. The pointer refers
// into the store's list, so copy what is needed before a wait or a change of the store.
const app::ServerInfo* selected_server(const app::Store& store) {
  auto key = store.selected_server();
  if (!key) return nullptr;
  for (const auto& server : store.servers()) {
    if (server.key == *key) return &server;
  }
  return nullptr;
}

}  // namespace kestrune::components
