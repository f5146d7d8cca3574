/*
 * Answers UDP probes on many addresses from one background thread, each after its own delay, and
 * keeps a count and a round trip per address. The constructor binds every socket and spawns one
 * `serve` coroutine for each before the thread starts, so no lock is needed for the sockets or
 * delays. Each coroutine waits for a datagram, reads it with its kernel arrival stamp, holds,
 * replies and stores departure minus arrival. `answered_` is shared with the caller's thread and
 * is touched only under `mutex_`.
 */
#include "timed_responders.hpp"

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/datagram_stamps.hpp"

namespace kestrune::bench {
namespace {

using asio::ip::udp;
// Errors come back as values instead of exceptions, so a closed socket ends `serve` with a plain
// return.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// `arrived` counts from the system clock's epoch and stays empty when the kernel attached no
// stamp.
struct Request {
  udp::endpoint from;
  std::optional<std::chrono::nanoseconds> arrived;
};

// One waiting request with its sender and arrival stamp, or nothing when none waits.
std::optional<Request> read_request(udp::socket& socket) {
  std::array<std::uint8_t, 64> data{};
  std::array<char, 256> control{};
  Request request;
  iovec part{data.data(), data.size()};
  msghdr message{};
  message.msg_name = request.from.data();
  message.msg_namelen = static_cast<socklen_t>(request.from.capacity());
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  // Must not block: one thread serves all the sockets, and a wake-up does not promise a waiting
  // datagram.
  if (::recvmsg(socket.native_handle(), &message, MSG_DONTWAIT) < 0) return std::nullopt;
  // The kernel has put the sender's real address length here; the endpoint needs it before it can
  // be used for the reply.
  request.from.resize(message.msg_namelen);
  for (auto* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec t{};
    // Copied out because control data need not be aligned for a timespec. A stamp of 5 s and 250
    // ns becomes 5,000,000,250 ns.
    std::memcpy(&t, CMSG_DATA(c), sizeof t);
    request.arrived = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }
  return request;
}

}  // namespace

// `delays` needs an entry for each address, since `serve` looks both up by the same index.
TimedResponders::TimedResponders(std::vector<std::string> ips, std::uint16_t port,
                                 std::vector<std::chrono::microseconds> delays)
    : delays_(std::move(delays)), answered_(ips.size()) {
  auto stamps = platform::system_datagram_stamps();
  for (const auto& ip : ips) {
    auto socket = std::make_unique<udp::socket>(io_);
    std::error_code ec;
    const udp::endpoint endpoint(asio::ip::make_address(ip), port);
    socket->open(endpoint.protocol(), ec);
    if (!ec) socket->bind(endpoint, ec);
    if (ec || !stamps->enable(socket->native_handle())) {
      std::fprintf(stderr, "cannot answer on %s:%u: %s\n", ip.c_str(), port, ec ? ec.message().c_str() : "no stamps");
      std::exit(1);
    }
    sockets_.push_back(std::move(socket));
  }
  for (std::size_t i = 0; i < sockets_.size(); ++i) asio::co_spawn(io_, serve(i), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

TimedResponders::~TimedResponders() {
  // Posted so that the sockets are closed on the thread that uses them. The join then makes sure
  // nothing still runs when the members are destroyed.
  asio::post(io_, [this] {
    for (auto& socket : sockets_) socket->close();
    io_.stop();
  });
  thread_.join();
}

std::vector<TimedResponders::Answered> TimedResponders::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

void TimedResponders::reset() {
  std::lock_guard lock(mutex_);
  for (auto& a : answered_) a = {};
}

asio::awaitable<void> TimedResponders::serve(std::size_t index) {
  // Each address handles one request at a time. Others wait in the socket's queue with the arrival
  // stamp the kernel gave them, so their hold still counts from arrival.
  auto& socket = *sockets_[index];
  auto stamps = platform::system_datagram_stamps();
  const std::array<std::uint8_t, 1> answer{0x00};
  for (;;) {
    auto [error] = co_await socket.async_wait(udp::socket::wait_read, use_tuple);
    if (error) co_return;
    auto request = read_request(socket);
    if (!request) continue;  // a send stamp on the error queue also wakes the wait
    {
      std::lock_guard lock(mutex_);
      ++answered_[index].probes;
    }
    // Held from the request's arrival, so a responder that read it late still answers on time.
    auto hold_for = std::chrono::duration_cast<std::chrono::microseconds>(delays_[index]);
    // The kernel stamps with the system clock, so the elapsed time is taken from it too. With a 10
    // ms delay and a request read 3 ms after arrival, 7 ms remain; a request read after 12 ms
    // gives -2 ms, which the timer raises to 0.
    if (request->arrived) {
      const auto since_arrival = std::chrono::system_clock::now().time_since_epoch() - *request->arrived;
      hold_for -= std::chrono::duration_cast<std::chrono::microseconds>(since_arrival);
    }
    asio::steady_timer hold(io_, std::max(hold_for, std::chrono::microseconds(0)));
    co_await hold.async_wait(use_tuple);
    std::error_code ec;
    socket.send_to(asio::buffer(answer), request->from, 0, ec);
    const auto left = stamps->sent(socket.native_handle());
    // Without both stamps there is no round trip to store, but the probe has already been counted.
    if (ec || !left || !request->arrived) continue;
    std::lock_guard lock(mutex_);
    // A later answer replaces the earlier round trip, while `probes` keeps adding up.
    answered_[index].round_trip = *left - *request->arrived;
  }
}

}  // namespace kestrune::bench
