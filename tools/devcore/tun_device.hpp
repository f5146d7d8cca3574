#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>

namespace devcore {

// A TUN device for the length of a session: created with the document's address (such as
// "172.19.0.1/30") and brought up; it goes away with its descriptor. Routes are never touched.
// Packets read from it are answered when they are ICMP echo requests, so a ping through the
// device moves bytes both ways; everything else is dropped.
class TunDevice {
 public:
  // The error reads like a system error in lower case ("configure tun interface: operation not
  // permitted"). KESTRUNE_DEVCORE_NO_TUN=1 forces that outcome on a privileged machine.
  static std::expected<std::unique_ptr<TunDevice>, std::string> open(const std::string& address);
  ~TunDevice();
  TunDevice(const TunDevice&) = delete;
  TunDevice& operator=(const TunDevice&) = delete;

  const std::string& name() const { return name_; }
  // The device's own counters: what the system sent into the tunnel, and what came back.
  struct Counters {
    std::int64_t sent = 0;
    std::int64_t received = 0;
  };
  Counters counters() const;

 private:
  TunDevice(int fd, int wake, std::string name);
  void pump();

  int fd_;
  int wake_;  // an eventfd that ends the reader
  std::string name_;
  std::thread reader_;
};

// Turns an ICMP echo request (an IPv4 packet) into its reply in place; false for anything else.
bool answer_echo(std::uint8_t* packet, std::size_t size);

}  // namespace devcore
