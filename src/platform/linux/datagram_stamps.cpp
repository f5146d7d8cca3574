#include "platform/datagram_stamps.hpp"

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/linux/unique_fd.hpp"

namespace kestrune::platform {
namespace {

DatagramStamp from(const timespec& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec); }

// Room for every control message a stamped datagram carries (both stamp forms and the
// error record of the error queue).
using ControlBuffer = std::array<char, 256>;

int fd(SocketHandle socket) { return static_cast<int>(socket); }

// The kernel stamps arrivals only while some socket asks for them, and switches that on a
// moment after the first one does; until then a datagram is stamped when it is read, which
// is the figure this exists to avoid. One socket kept for the whole run keeps it on.
int keep_arrival_stamps_on() {
  const int keeper = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (keeper >= 0) (void)::setsockopt(keeper, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  return keeper;
}

class KernelDatagramStamps final : public DatagramStamps {
 public:
  bool enable(SocketHandle socket) override {
    const int on = 1;
    // Software stamps: taken where the stack hands the datagram to the device and where it
    // takes one from it, which every device has. Only the stamp comes back, not the datagram.
    const int sending = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_TSONLY;
    return ::setsockopt(fd(socket), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0 &&
           ::setsockopt(fd(socket), SOL_SOCKET, SO_TIMESTAMPING, &sending, sizeof sending) == 0;
  }

  std::optional<DatagramStamp> sent(SocketHandle socket) override {
    std::optional<DatagramStamp> stamp;
    // Send stamps wait on the socket's error queue; the last one belongs to the last datagram.
    for (;;) {
      ControlBuffer control;
      msghdr message{};
      message.msg_control = control.data();
      message.msg_controllen = control.size();
      if (::recvmsg(fd(socket), &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
      if (message.msg_flags & MSG_CTRUNC) continue;
      for (auto* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPING) continue;
        scm_timestamping stamps{};
        std::memcpy(&stamps, CMSG_DATA(c), sizeof stamps);
        if (stamps.ts[0].tv_sec != 0 || stamps.ts[0].tv_nsec != 0) stamp = from(stamps.ts[0]);
      }
    }
    return stamp;
  }

  std::expected<StampedDatagram, std::error_code> receive(SocketHandle socket,
                                                          std::span<std::uint8_t> buffer) override {
    ControlBuffer control;
    iovec data{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const auto size = ::recvmsg(fd(socket), &message, MSG_DONTWAIT);
    if (size < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    StampedDatagram received{static_cast<std::size_t>(size), std::nullopt};
    if (message.msg_flags & MSG_CTRUNC) return received;
    for (auto* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec arrived{};
      std::memcpy(&arrived, CMSG_DATA(c), sizeof arrived);
      received.arrived = from(arrived);
    }
    return received;
  }

 private:
  UniqueFd keeper_{keep_arrival_stamps_on()};
};

}  // namespace

std::shared_ptr<DatagramStamps> system_datagram_stamps() {
  static const auto stamps = std::make_shared<KernelDatagramStamps>();
  return stamps;
}

}  // namespace kestrune::platform
