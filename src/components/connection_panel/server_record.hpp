#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/store.hpp"

namespace kestrune::components {

// The fields of a server record the connection procedures read; absent or mistyped
// fields read as absent.
struct ServerTarget {
  std::optional<std::string> name;
  std::optional<std::string> ip;
  std::uint32_t key_port = 40500;     // `ping_port`
  std::uint32_t tunnel_port = 40600;  // `connect_port`, else `port`
};

ServerTarget server_target(const nlohmann::json& record);

// The list entry of the selected server, if one is selected and listed.
const app::ServerInfo* selected_server(const app::Store& store);

std::optional<std::string> text_field(const nlohmann::json& record, const char* key);

}  // namespace kestrune::components
