#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

namespace kestrune::bench {

// Probe responders on their own thread, each holding its answers for a delay of its own,
// and recording the round trip as the network saw it: from the request's arrival to the
// answer's departure, both stamped by the kernel (on loopback the client's send and
// arrival stamps are taken at the same places).
class TimedResponders {
 public:
  struct Answered {
    std::size_t probes = 0;
    std::optional<std::chrono::nanoseconds> round_trip;
  };

  // Binds every address on `port`; exits the program when one cannot be bound.
  TimedResponders(std::vector<std::string> ips, std::uint16_t port, std::vector<std::chrono::microseconds> delays);
  ~TimedResponders();
  TimedResponders(const TimedResponders&) = delete;
  TimedResponders& operator=(const TimedResponders&) = delete;

  // What each address answered since the last reset, in the order the addresses were given.
  std::vector<Answered> answered() const;
  void reset();

 private:
  asio::awaitable<void> serve(std::size_t index);

  asio::io_context io_;
  std::vector<std::unique_ptr<asio::ip::udp::socket>> sockets_;
  std::vector<std::chrono::microseconds> delays_;
  mutable std::mutex mutex_;
  std::vector<Answered> answered_;
  std::thread thread_;
};

}  // namespace kestrune::bench
