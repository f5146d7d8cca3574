/*
 * Checks that effective_net_admin goes by the CapEff line of a process status text: CAP_NET_ADMIN
 * is capability 12, so its mask is 1 << 12, or 0x1000, and that bit in CapInh alone, a missing
 * line or an unreadable mask gives false.
 */
#include <gtest/gtest.h>

#include "platform/linux/elevation.hpp"

namespace {

using kestrune::platform::linux_desktop::effective_net_admin;

TEST(Elevation, OnlyAnEffectiveNetAdminCapabilityCountsAsElevated) {
  struct Case {
    const char* status;
    bool elevated;
  };
  for (auto c : {
           Case{"Name:\tkestrune\nCapInh:\t0000000000001000\nCapEff:\t0000000000000000\n", false},
           Case{"CapPrm:\t0000000000001000\nCapEff:\t0000000000001000\n", true},
           Case{"CapEff:\t000001ffffffffff\n", true},
           Case{"CapEff:\t0000000000000800\n", false},  // CAP_NET_BIND_SERVICE alone
           Case{"CapEff:\tnonsense\n", false},
           Case{"Name:\tkestrune\n", false},
           Case{"", false},
       }) {
    EXPECT_EQ(effective_net_admin(c.status), c.elevated) << c.status;
  }
}

}  // namespace
