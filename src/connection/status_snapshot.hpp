#pragma once

#include <optional>
#include <string_view>

#include "app/state.hpp"

namespace kestrune::connection {

// The four traffic figures of the core's status answer; nothing unless it is a JSON
// object with integer `uploadTotal`, `downloadTotal`, `memory` and a `connections` list.
std::optional<app::TrafficStats> parse_status(std::string_view text);

}  // namespace kestrune::connection
