/*
 * Checks how the helper decides which user it works for, first from a real uid and the PKEXEC_UID
 * text, then from the socket a client is connected through. The first test is a table of values;
 * the second opens real descriptors and closes them itself.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "tunnel_helper/peer.hpp"

namespace {

using kestrune::tunnel_helper::launching_uid;
using kestrune::tunnel_helper::peer_uid;

TEST(HelperPeer, TheLaunchingUserIsPkexecsOnlyWhenRootRuns) {
  struct Case {
    uid_t real;
    const char* pkexec_uid;
    std::optional<uid_t> expected;
  };
  // A real uid other than 0 wins over the variable, so 1000 with "0" gives 1000. For root the text
  // must be a whole decimal uid: "12x" has a tail, and 4294967295 is (uid_t)-1, which stands for
  // no user.
  const Case cases[] = {
      {0, nullptr, 0},
      {0, "1000", 1000},
      {0, "0", 0},
      {1000, "0", 1000},
      {1000, nullptr, 1000},
      {0, "", std::nullopt},
      {0, "12x", std::nullopt},
      {0, "-1", std::nullopt},
      {0, "4294967295", std::nullopt},
      {0, "99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launching_uid(c.real, c.pkexec_uid), c.expected)
        << "real " << c.real << ", PKEXEC_UID " << (c.pkexec_uid ? c.pkexec_uid : "(unset)");
  }
}

TEST(HelperPeer, ASocketPairReportsItsCreatorAndAnythingElseIsNoPeer) {
  std::array<int, 2> pair{};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()), 0);
  auto uid = peer_uid(pair[0]);
  ASSERT_TRUE(uid) << uid.error();
  EXPECT_EQ(*uid, ::getuid());
  ::close(pair[0]);
  ::close(pair[1]);

  std::array<int, 2> pipe_fds{};
  ASSERT_EQ(::pipe(pipe_fds.data()), 0);
  EXPECT_FALSE(peer_uid(pipe_fds[0]));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  // This is a Unix socket too, yet it must give no uid, so the address family alone is not enough.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair.data()), 0);
  EXPECT_FALSE(peer_uid(pair[0]));
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
