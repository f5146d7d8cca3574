#pragma once

#include <string>
#include <string_view>

namespace kestrune::platform::linux_desktop {

// The main table's default route in the text of /proc/net/route: "<interface> via <gateway>"
// of the lowest metric, or empty when there is none. Routes through the tunnel core's own
// device ("tun…") are left out: the client's own tunnel is not a move of the network.
std::string default_route(std::string_view route_table);

// The same, read from this network namespace.
std::string current_default_route();

}  // namespace kestrune::platform::linux_desktop
