#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

namespace kestrune::demo {

// One VPN server of the demo: its address and the ports of its key and probe services
// (the same port serves both when they are equal).
struct UdpServerAddress {
  std::string ip;
  std::uint16_t key_port = 40500;
  std::uint16_t probe_port = 40500;
};

// How a server answers: after `delay`, and not at all for a share `drop_rate` of datagrams.
struct ResponderBehaviour {
  std::chrono::milliseconds delay{0};
  double drop_rate = 0.0;
};

// Answers queued for the next key requests of one server, for tests.
enum class ScriptedAnswer {
  Keys,          // fresh keys, even for an unknown token
  ExpiredToken,  // error code 1, "token expired"
  Rejected,      // error code 0, "access denied"
  Malformed,     // a success status with a cut-off body
  Silent,        // no answer
};

// The UDP key and probe responders of the demo servers. Runs on `executor`; start,
// stop and destruction happen on its thread or while it is not running, the setters
// and `counts` may be called from any thread.
class UdpResponders {
 public:
  // Decides whether an access token is current; without one, every token is.
  using TokenCheck = std::function<bool(const std::string& token)>;

  UdpResponders(asio::any_io_executor executor, std::vector<UdpServerAddress> servers, TokenCheck token_check = {});
  ~UdpResponders();
  UdpResponders(const UdpResponders&) = delete;
  UdpResponders& operator=(const UdpResponders&) = delete;

  // Binds every socket and starts answering; the error names the address that failed.
  std::expected<void, std::string> start();
  void stop();

  void set_behaviour(const std::string& ip, ResponderBehaviour behaviour);
  void script(const std::string& ip, ScriptedAnswer answer);

  struct Counts {
    std::size_t key_requests = 0;
    std::size_t probes = 0;
    std::vector<std::string> tokens;  // of the key requests, in order
  };
  Counts counts(const std::string& ip) const;

 private:
  struct ServerState {
    ResponderBehaviour behaviour;
    std::deque<ScriptedAnswer> scripts;
    Counts counts;
  };

  asio::awaitable<void> serve(std::shared_ptr<asio::ip::udp::socket> socket, std::string ip);
  static asio::awaitable<void> answer_later(std::shared_ptr<asio::ip::udp::socket> socket, asio::ip::udp::endpoint peer,
                                            std::vector<std::uint8_t> answer, std::chrono::milliseconds delay);
  // The answer for one datagram, or nothing to send; updates the counts.
  std::optional<std::vector<std::uint8_t>> answer_for(const std::string& ip, std::span<const std::uint8_t> datagram,
                                                      std::chrono::milliseconds& delay);
  std::string random_key();

  asio::any_io_executor executor_;
  std::vector<UdpServerAddress> servers_;
  TokenCheck token_check_;
  std::vector<std::shared_ptr<asio::ip::udp::socket>> sockets_;

  mutable std::mutex mutex_;
  std::map<std::string, ServerState> state_;
  std::mt19937_64 random_{std::random_device{}()};
  std::int64_t next_connection_id_ = 1000;
};

}  // namespace kestrune::demo
