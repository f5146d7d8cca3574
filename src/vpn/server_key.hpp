#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune::vpn {

// Identifies a server in the selection and in the stored `last_server_id`.
// The value is stored on users' disks: its definition must never change.
std::int64_t server_key(std::optional<std::string_view> name);

}  // namespace kestrune::vpn
