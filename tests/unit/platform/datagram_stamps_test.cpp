#include "platform/datagram_stamps.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

namespace {

using kestrune::platform::DatagramStamp;
using kestrune::platform::SocketHandle;

struct Fd {
  int fd;
  ~Fd() { ::close(fd); }
};

DatagramStamp wall_now() { return std::chrono::system_clock::now().time_since_epoch(); }

// On loopback a datagram arrives within the send call, so the stamps must lie between the
// clock readings around the send, whenever the receiver gets round to reading.
TEST(KernelDatagramStamps, StampTheSendAndTheArrivalNotTheRead) {
  Fd receiver{::socket(AF_INET, SOCK_DGRAM, 0)};
  Fd sender{::socket(AF_INET, SOCK_DGRAM, 0)};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(receiver.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(receiver.fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::connect(sender.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  auto stamps = kestrune::platform::system_datagram_stamps();
  // The kernel turns arrival stamps on a moment after the first socket asks (the object
  // keeps one socket asking for the whole run); the client asks at start-up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(stamps->enable(static_cast<SocketHandle>(sender.fd)));
  ASSERT_TRUE(stamps->enable(static_cast<SocketHandle>(receiver.fd)));
  std::array<std::uint8_t, 16> buffer{};
  auto nothing = stamps->receive(static_cast<SocketHandle>(receiver.fd), buffer);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), std::errc::resource_unavailable_try_again);

  const auto before = wall_now();
  const std::uint8_t probe = 0;
  ASSERT_EQ(::send(sender.fd, &probe, 1, 0), 1);
  const auto after = wall_now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));

  const auto sent = stamps->sent(static_cast<SocketHandle>(sender.fd));
  auto received = stamps->receive(static_cast<SocketHandle>(receiver.fd), buffer);
  ASSERT_TRUE(received) << received.error().message();
  EXPECT_EQ(received->size, 1u);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(received->arrived);
  EXPECT_GE(*sent, before);
  EXPECT_LE(*sent, *received->arrived);
  EXPECT_LE(*received->arrived, after);
  // Reported once: the error queue is empty now.
  EXPECT_FALSE(stamps->sent(static_cast<SocketHandle>(sender.fd)));
}

}  // namespace
