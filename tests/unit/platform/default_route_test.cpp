/*
 * Feeds route tables in the layout of Linux's /proc/net/route to default_route and compares the
 * text it returns: the interface and its gateway, or an empty string when no row qualifies.
 * Gateways are hexadecimal with the bytes reversed, so 010200C0 is read from its end as C0 00 02
 * 01, which is 192.0.2.1. In the flags the value 1 means the route is up, so 0003 counts and 0002
 * does not.
 */
#include "platform/linux/default_route.hpp"

#include <gtest/gtest.h>

namespace kestrune::platform::linux_desktop {
namespace {

constexpr const char* header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(DefaultRoute, TheLowestMetricDefaultRouteOutsideTheTunnelNamesTheWayOut) {
  struct Case {
    const char* name;
    std::string rows;
    std::string route;
  };
  const Case cases[] = {
      {"one default route", "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "eth0 via 192.0.2.1"},
      {"the lower metric wins, whatever the order",
       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth0 via 10.0.0.1"},
      {"the client's own tunnel is no move",
       "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
       "wlan0 via 192.168.1.1"},
      {"a route that is down, and one that is not the default",
       "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
       "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       ""},
      {"no routes at all", "", ""},
      {"a damaged line is skipped", "eth0\tzz\t010200C0\t0003\n", ""},
  };
  // The heading line goes before each case, so the one without routes is still a table.
  for (const auto& c : cases) EXPECT_EQ(default_route(header + c.rows), c.route) << c.name;
}

}  // namespace
}  // namespace kestrune::platform::linux_desktop
