#include "platform/datagram_batches.hpp"

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrune::platform {
namespace {

DatagramStamp from(const timespec& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec); }

int fd(SocketHandle socket) { return static_cast<int>(socket); }

std::error_code last_error() { return {errno, std::system_category()}; }

// Datagrams per system call: enough that a thousand probes take a handful of calls, few
// enough that the headers stay small on the stack of the caller's vectors.
constexpr std::size_t per_call = 64;
// Room for the control messages of one datagram (a stamp and, on the error queue, its record).
constexpr std::size_t control_size = 128;

std::optional<DatagramStamp> software_stamp(msghdr& message) {
  if (message.msg_flags & MSG_CTRUNC) return std::nullopt;
  for (auto* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPING) continue;
    scm_timestamping stamps{};
    std::memcpy(&stamps, CMSG_DATA(c), sizeof stamps);
    if (stamps.ts[0].tv_sec != 0 || stamps.ts[0].tv_nsec != 0) return from(stamps.ts[0]);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> stamp_number(msghdr& message) {
  for (auto* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    const bool record = (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                        (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR);
    if (!record) continue;
    sock_extended_err error{};
    std::memcpy(&error, CMSG_DATA(c), sizeof error);
    if (error.ee_origin == SO_EE_ORIGIN_TIMESTAMPING) return error.ee_data;
  }
  return std::nullopt;
}

// The headers of up to `per_call` messages, each with its own control space; contents go
// to one scratch buffer, as nobody reads them.
struct Messages {
  std::array<mmsghdr, per_call> headers{};
  std::array<std::array<char, control_size>, per_call> control{};
  std::array<sockaddr_storage, per_call> names{};
  std::array<std::uint8_t, 64> scratch{};
  iovec data{scratch.data(), scratch.size()};

  void prepare(std::size_t count, bool named) {
    for (std::size_t i = 0; i < count; ++i) {
      auto& h = headers[i].msg_hdr;
      h = {};
      h.msg_name = named ? &names[i] : nullptr;
      h.msg_namelen = named ? sizeof names[i] : 0;
      h.msg_iov = &data;
      h.msg_iovlen = 1;
      h.msg_control = control[i].data();
      h.msg_controllen = control[i].size();
      headers[i].msg_len = 0;
    }
  }
};

class KernelDatagramBatches final : public DatagramBatches {
 public:
  bool enable(SocketHandle socket) override {
    // Software stamps both ways in one option, numbered in send order; only the stamp comes
    // back on the error queue, not the datagram.
    const int flags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE |
                      SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
    return ::setsockopt(fd(socket), SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
  }

  BatchSent send_each(SocketHandle socket, std::span<const DatagramAddress> to,
                      std::span<const std::uint8_t> payload) override {
    BatchSent outcome;
    std::array<mmsghdr, per_call> headers{};
    iovec data{const_cast<std::uint8_t*>(payload.data()), payload.size()};
    while (outcome.sent < to.size()) {
      const auto count = std::min(per_call, to.size() - outcome.sent);
      for (std::size_t i = 0; i < count; ++i) {
        const auto& address = to[outcome.sent + i];
        auto& h = headers[i].msg_hdr;
        h = {};
        h.msg_name = const_cast<std::uint8_t*>(address.bytes.data());
        h.msg_namelen = address.size;
        h.msg_iov = &data;
        h.msg_iovlen = 1;
      }
      const int sent = ::sendmmsg(fd(socket), headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
      if (sent < 0) {
        outcome.error = last_error();
        return outcome;
      }
      // A short count means the next one failed; the next call reports why.
      outcome.sent += static_cast<std::size_t>(sent);
    }
    return outcome;
  }

  std::vector<DepartureStamp> departures(SocketHandle socket) override {
    std::vector<DepartureStamp> stamps;
    Messages messages;
    for (;;) {
      messages.prepare(per_call, false);
      const int read = ::recvmmsg(fd(socket), messages.headers.data(), per_call, MSG_ERRQUEUE | MSG_DONTWAIT, nullptr);
      if (read <= 0) break;
      for (int i = 0; i < read; ++i) {
        auto& h = messages.headers[static_cast<std::size_t>(i)].msg_hdr;
        const auto number = stamp_number(h);
        const auto left = software_stamp(h);
        if (number && left) stamps.push_back({*number, *left});
      }
      if (static_cast<std::size_t>(read) < per_call) break;
    }
    return stamps;
  }

  std::expected<std::size_t, std::error_code> receive_each(SocketHandle socket,
                                                           std::span<ArrivedDatagram> into) override {
    Messages messages;
    const auto count = std::min(per_call, into.size());
    messages.prepare(count, true);
    const int read =
        ::recvmmsg(fd(socket), messages.headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    if (read < 0) return std::unexpected(last_error());
    for (std::size_t i = 0; i < static_cast<std::size_t>(read); ++i) {
      auto& h = messages.headers[i].msg_hdr;
      auto& datagram = into[i];
      datagram.from.size = std::min<std::uint32_t>(h.msg_namelen, datagram.from.bytes.size());
      datagram.from.bytes = {};
      std::memcpy(datagram.from.bytes.data(), &messages.names[i], datagram.from.size);
      datagram.size = messages.headers[i].msg_len;
      datagram.arrived = software_stamp(h);
    }
    return static_cast<std::size_t>(read);
  }

 private:
  // Keeps the kernel's arrival stamps switched on for the whole run (see that object).
  std::shared_ptr<DatagramStamps> keeper_ = system_datagram_stamps();
};

}  // namespace

std::shared_ptr<DatagramBatches> system_datagram_batches() {
  static const auto batches = std::make_shared<KernelDatagramBatches>();
  return batches;
}

}  // namespace kestrune::platform
