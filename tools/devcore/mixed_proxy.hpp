#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "proxy_protocol.hpp"

namespace devcore {

struct ConnectionStats {
  std::uint64_t id = 0;
  std::string destination;
  std::int64_t upload = 0;
  std::int64_t download = 0;
};

struct TrafficSnapshot {
  std::int64_t upload_total = 0;
  std::int64_t download_total = 0;
  std::vector<ConnectionStats> connections;
};

// A local HTTP (CONNECT and plain forwarding) and SOCKS5 proxy that connects every
// request directly, on its own thread, counting bytes and live connections.
class MixedProxy {
 public:
  // Binds and starts serving; the error reads like "listen tcp 127.0.0.1:7890: ...".
  static std::expected<std::unique_ptr<MixedProxy>, std::string> start(const std::string& listen, std::uint16_t port);
  ~MixedProxy();
  MixedProxy(const MixedProxy&) = delete;
  MixedProxy& operator=(const MixedProxy&) = delete;

  TrafficSnapshot snapshot() const;

 private:
  struct Connection {
    std::uint64_t id;
    std::string destination;
    std::atomic<std::int64_t> upload{0};
    std::atomic<std::int64_t> download{0};
  };
  class Registration;

  MixedProxy() = default;
  asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor acceptor);
  asio::awaitable<void> serve(asio::ip::tcp::socket client);
  asio::awaitable<std::expected<asio::ip::tcp::socket, std::string>> connect(const Destination& destination);
  asio::awaitable<void> relay(asio::ip::tcp::socket& client, asio::ip::tcp::socket& upstream, Connection& counters);
  asio::awaitable<void> pump(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to, std::atomic<std::int64_t>& count,
                             std::atomic<std::int64_t>& total);

  // Declared before the I/O context so that connections still registered in
  // suspended sessions can unregister while the context is torn down.
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Connection>> live_;
  std::uint64_t next_id_ = 1;
  std::atomic<std::int64_t> upload_total_{0};
  std::atomic<std::int64_t> download_total_{0};

  std::unique_ptr<asio::io_context> io_;
  std::thread thread_;
};

}  // namespace devcore
