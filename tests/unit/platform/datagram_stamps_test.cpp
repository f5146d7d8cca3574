#include "platform/datagram_stamps.hpp"

#include "platform/datagram_batches.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using kestrune::platform::DatagramStamp;
using kestrune::platform::SocketHandle;

struct Fd {
  int fd;
  ~Fd() { ::close(fd); }
};

DatagramStamp wall_now() { return std::chrono::system_clock::now().time_since_epoch(); }

// Binds `fd` to a free port on 127.0.0.1; the address it got (port 0 when the bind failed).
sockaddr_in bind_loopback(int fd) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    address.sin_port = 0;
  return address;
}

// On loopback a datagram arrives within the send call, so the stamps must lie between the
// clock readings around the send, whenever the receiver gets round to reading.
TEST(KernelDatagramStamps, StampTheSendAndTheArrivalNotTheRead) {
  Fd receiver{::socket(AF_INET, SOCK_DGRAM, 0)};
  Fd sender{::socket(AF_INET, SOCK_DGRAM, 0)};
  auto address = bind_loopback(receiver.fd);
  ASSERT_NE(address.sin_port, 0);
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

// Three receivers get one datagram each from one unconnected socket; every send stamp comes
// back with its datagram's number in send order, and each arrival with its sender and a stamp
// taken by the stack between the clock readings around the sends.
TEST(KernelDatagramBatches, SendToManyWithNumberedStampsAndReadSendersAndArrivals) {
  auto batches = kestrune::platform::system_datagram_batches();
  ASSERT_TRUE(batches);
  Fd sender{::socket(AF_INET, SOCK_DGRAM, 0)};
  Fd receivers[] = {
      {::socket(AF_INET, SOCK_DGRAM, 0)}, {::socket(AF_INET, SOCK_DGRAM, 0)}, {::socket(AF_INET, SOCK_DGRAM, 0)}};
  std::vector<kestrune::platform::DatagramAddress> addresses;
  for (auto& receiver : receivers) {
    const auto address = bind_loopback(receiver.fd);
    ASSERT_NE(address.sin_port, 0);
    kestrune::platform::DatagramAddress to;
    to.size = sizeof address;
    std::memcpy(to.bytes.data(), &address, sizeof address);
    addresses.push_back(to);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto handle = static_cast<SocketHandle>(sender.fd);
  ASSERT_TRUE(batches->enable(handle));
  for (auto& r : receivers) ASSERT_TRUE(batches->enable(static_cast<SocketHandle>(r.fd)));
  std::array<kestrune::platform::ArrivedDatagram, 4> arrivals{};
  auto nothing = batches->receive_each(static_cast<SocketHandle>(receivers[0].fd), arrivals);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), std::errc::resource_unavailable_try_again);

  const auto before = wall_now();
  const std::array<std::uint8_t, 1> probe{0};
  const auto sent = batches->send_each(handle, addresses, probe);
  const auto after = wall_now();
  EXPECT_EQ(sent.sent, 3u);
  EXPECT_FALSE(sent.error);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));

  auto departures = batches->departures(handle);
  ASSERT_EQ(departures.size(), 3u);
  std::vector<bool> numbered(3, false);
  for (const auto& d : departures) {
    ASSERT_LT(d.number, 3u);
    numbered[d.number] = true;
    EXPECT_GE(d.left, before);
    EXPECT_LE(d.left, after);
  }
  EXPECT_EQ(numbered, std::vector<bool>(3, true));
  EXPECT_TRUE(batches->departures(handle).empty());

  sockaddr_in own{};
  socklen_t own_length = sizeof own;
  ASSERT_EQ(::getsockname(sender.fd, reinterpret_cast<sockaddr*>(&own), &own_length), 0);
  for (auto& r : receivers) {
    auto read = batches->receive_each(static_cast<SocketHandle>(r.fd), arrivals);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(*read, 1u);
    EXPECT_EQ(arrivals[0].size, 1u);
    ASSERT_EQ(arrivals[0].from.size, sizeof(sockaddr_in));
    sockaddr_in from{};
    std::memcpy(&from, arrivals[0].from.bytes.data(), sizeof from);
    EXPECT_EQ(from.sin_port, own.sin_port);
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(arrivals[0].arrived);
    EXPECT_GE(*arrivals[0].arrived, before);
    EXPECT_LE(*arrivals[0].arrived, after);
  }
}

}  // namespace
