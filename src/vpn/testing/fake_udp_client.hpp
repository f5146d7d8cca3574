/*
 * Replaces the network client in tests with queued answers and a log of the arguments. The queues
 * and logs have no lock, so calls and test access must not overlap across threads.
 */
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "vpn/udp_client.hpp"

namespace kestrune::vpn::testing {

// Scripted key exchange: answers are taken from the queues in order; an empty queue
// answers with a time-out. Every call is recorded.
class FakeUdpClient final : public UdpClient {
 public:
  struct KeyCall {
    std::string host, access_token;
    std::uint32_t port;
  };
  struct PingCall {
    std::string host;
    std::uint32_t port;
  };

  std::deque<std::expected<ConnectionKeys, UdpClientError>> key_answers;
  std::deque<std::expected<std::uint64_t, UdpClientError>> ping_answers;
  std::vector<KeyCall> key_calls;
  std::vector<PingCall> ping_calls;

  // An Asio awaitable starts only when awaited, so a call that is never awaited is neither
  // recorded nor takes an answer. With one answer queued, the first call gets it and the second
  // times out, yet both are in key_calls.
  asio::awaitable<std::expected<ConnectionKeys, UdpClientError>> request_connection_keys(std::string host,
                                                                                         std::string access_token,
                                                                                         std::uint32_t port) override {
    key_calls.push_back({host, access_token, port});
    if (key_answers.empty()) co_return std::unexpected(UdpClientError{UdpClientError::Kind::Timeout, {}});
    auto answer = key_answers.front();
    key_answers.pop_front();
    co_return answer;
  }

  asio::awaitable<std::expected<std::uint64_t, UdpClientError>> ping_server(std::string host,
                                                                            std::uint32_t port) override {
    ping_calls.push_back({host, port});
    if (ping_answers.empty()) co_return std::unexpected(UdpClientError{UdpClientError::Kind::Timeout, {}});
    // Copied before pop_front() destroys the element that front() refers to.
    auto answer = ping_answers.front();
    ping_answers.pop_front();
    co_return answer;
  }
};

}  // namespace kestrune::vpn::testing
