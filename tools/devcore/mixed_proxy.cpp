/*
 * Runs the local proxy on one background thread, where each accepted client gets its own
 * coroutine. serve tells SOCKS5 from HTTP by the first byte, lets the parsers find the
 * destination, connects, registers the connection and relays both directions until each has ended.
 * With a single thread running them, the coroutines need no locks among themselves; the mutex and
 * the atomic counters exist for snapshot, which may be called from another thread. The destructor
 * stops and joins that thread before it destroys the context.
 */
#include "mixed_proxy.hpp"

#include <array>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace devcore {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
// Makes each operation return its error as the first tuple element instead of throwing, so a
// closed connection is an ordinary branch in the loops below.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Replies kept as named constants: GCC 12 cannot carry a string literal across co_await.
const std::string bad_request = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
const std::string bad_gateway = "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
const std::string connection_established = "HTTP/1.1 200 Connection established\r\n\r\n";
const std::string socks_no_method("\x05\xFF", 2);
// The explicit lengths are needed from here on: without them the string would end at the first
// zero byte.
const std::string socks_no_auth("\x05\x00", 2);
// Version 5, reply code 0, a reserved byte, address type 1 (IPv4), then four address and two port
// bytes left at zero: ten in all. serve also copies it as the template for other reply codes.
const std::string socks_succeeded("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
const std::string socks_host_unreachable("\x05\x04\x00\x01\x00\x00\x00\x00\x00\x00", 10);

std::string describe(const Destination& destination) {
  return destination.host + ":" + std::to_string(destination.port);
}

// Writes all the bytes or returns false. `bytes` is only a view, so its owner must outlive the
// co_await; callers pass constants of this file or locals of their own suspended coroutine.
asio::awaitable<bool> send(tcp::socket& socket, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), use_tuple);
  co_return !ec;
}

}  // namespace

// Keeps a connection in the live list for as long as its session lives.
class MixedProxy::Registration {
 public:
  // The member takes a copy first, because its id is the map key while the parameter is moved into
  // the map. The id must therefore be set before registration.
  Registration(MixedProxy& proxy, std::shared_ptr<Connection> connection) : proxy_(proxy), connection_(connection) {
    std::lock_guard lock(proxy_.mutex_);
    proxy_.live_[connection_->id] = std::move(connection);
  }
  // Runs on every way out of serve, including the destruction of a suspended one, and locks the
  // mutex. Whoever destroys the context must not hold that mutex.
  ~Registration() {
    std::lock_guard lock(proxy_.mutex_);
    proxy_.live_.erase(connection_->id);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  MixedProxy& proxy_;
  std::shared_ptr<Connection> connection_;
};

// All steps that can fail on the address or port run here on the caller's thread, before the
// background thread exists, so the caller gets the error directly and no thread has to be stopped.
std::expected<std::unique_ptr<MixedProxy>, std::string> MixedProxy::start(const std::string& listen,
                                                                          std::uint16_t port) {
  std::unique_ptr<MixedProxy> proxy(new MixedProxy());
  proxy->io_ = std::make_unique<asio::io_context>(1);
  const std::string where = "listen tcp " + listen + ":" + std::to_string(port) + ": ";
  std::error_code ec;
  auto address = asio::ip::make_address(listen, ec);
  if (ec) return std::unexpected(where + ec.message());
  tcp::acceptor acceptor(*proxy->io_);
  const tcp::endpoint endpoint(address, port);
  acceptor.open(endpoint.protocol(), ec);
  // Each step is skipped once an earlier one failed, which keeps the first error for the message.
  // Address reuse has to be set before bind to have an effect on it.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(where + ec.message());

  // Spawned before the thread starts, because run() returns at once when the context has no work.
  // The coroutine keeps a raw pointer to the proxy, which stays valid when the unique_ptr is
  // moved.
  asio::co_spawn(*proxy->io_, proxy->accept_loop(std::move(acceptor)), asio::detached);
  proxy->thread_ = std::thread([io = proxy->io_.get()] { io->run(); });
  return proxy;
}

// The order matters: stop() makes run() return, and the join ensures that no coroutine is
// executing when the context goes. If start failed early there is no thread to join.
MixedProxy::~MixedProxy() {
  if (io_) io_->stop();
  if (thread_.joinable()) thread_.join();
  // Destroying the context destroys the suspended sessions, closing every socket.
  io_.reset();
}

// Totals include connections that have ended, while the list holds live ones only. The counters
// are read one by one as bytes flow, so the sums may differ slightly from the totals.
TrafficSnapshot MixedProxy::snapshot() const {
  TrafficSnapshot snapshot;
  snapshot.upload_total = upload_total_.load();
  snapshot.download_total = download_total_.load();
  std::lock_guard lock(mutex_);
  for (const auto& [id, connection] : live_) {
    snapshot.connections.push_back(
        {id, connection->destination, connection->upload.load(), connection->download.load()});
  }
  return snapshot;
}

asio::awaitable<void> MixedProxy::accept_loop(tcp::acceptor acceptor) {
  for (;;) {
    auto [ec, client] = co_await acceptor.async_accept(use_tuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;  // e.g. too many open files: keep serving the others
    // Detached: the loop goes on accepting without waiting for the session, and an exception in a
    // session is dropped with it.
    asio::co_spawn(acceptor.get_executor(), serve(std::move(client)), asio::detached);
  }
}

// Tries the resolved endpoints in turn until one accepts, so a host with several addresses fails
// only when none of them can be reached.
asio::awaitable<std::expected<tcp::socket, std::string>> MixedProxy::connect(const Destination& destination) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] =
      co_await resolver.async_resolve(destination.host, std::to_string(destination.port), use_tuple);
  if (resolve_error) co_return std::unexpected("dial " + describe(destination) + ": " + resolve_error.message());
  tcp::socket upstream(executor);
  auto [connect_error, endpoint] = co_await asio::async_connect(upstream, endpoints, use_tuple);
  if (connect_error) co_return std::unexpected("dial " + describe(destination) + ": " + connect_error.message());
  co_return std::move(upstream);
}

// `buffered` collects everything the client sends before relaying. The parsers start again from
// its beginning after each read, and whatever follows the parsed part is passed on to the origin.
asio::awaitable<void> MixedProxy::serve(tcp::socket client) {
  std::string buffered;
  std::vector<char> chunk(4096);
  // Appends to the buffer and returns false on an error or at the end of the stream. It refers to
  // locals of serve, so it may be awaited only inside this call.
  auto read_more = [&]() -> asio::awaitable<bool> {
    auto [ec, n] = co_await client.async_read_some(asio::buffer(chunk), use_tuple);
    if (ec) co_return false;
    buffered.append(chunk.data(), n);
    co_return true;
  };
  // Ensures at least one byte, which the protocol test below reads.
  if (!co_await read_more()) co_return;

  Destination destination;
  std::string upstream_bytes;  // what the origin gets before relaying starts
  std::string client_reply;    // what the client gets once connected
  // 5 is the SOCKS version byte, and no HTTP method starts with it, so one byte is enough to
  // decide.
  const bool socks = static_cast<std::uint8_t>(buffered[0]) == 0x05;
  if (socks) {
    // Builds a new view on each call, since appending to the string may move its storage.
    auto bytes = [&] { return std::span(reinterpret_cast<const std::uint8_t*>(buffered.data()), buffered.size()); };
    std::optional<Socks5Greeting> greeting;
    for (;;) {
      auto parsed = parse_socks5_greeting(bytes());
      if (!parsed) co_return;
      // The assignment is the test: an empty optional means the greeting is incomplete and more
      // bytes are needed.
      if ((greeting = *parsed)) break;
      if (!co_await read_more()) co_return;
    }
    if (!greeting->no_auth_offered) {
      co_await send(client, socks_no_method);
      co_return;
    }
    // The request parser expects its message at offset 0. A request that arrived together with the
    // greeting stays in the buffer.
    buffered.erase(0, greeting->size);
    if (!co_await send(client, socks_no_auth)) co_return;
    std::optional<Socks5Request> request;
    for (;;) {
      auto parsed = parse_socks5_request(bytes());
      if (!parsed) {
        // Byte 1 is the reply code. An unsupported command, for example, turns 05 00 00 01 into 05
        // 07 00 01, with the zero address unchanged.
        std::string failure = socks_succeeded;
        failure[1] = static_cast<char>(parsed.error());
        co_await send(client, failure);
        co_return;
      }
      if ((request = *parsed)) break;
      if (!co_await read_more()) co_return;
    }
    destination = request->destination;
    upstream_bytes = buffered.substr(request->size);
    client_reply = socks_succeeded;
  } else {
    std::optional<HttpProxyRequest> request;
    for (;;) {
      auto parsed = parse_http_proxy_head(buffered);
      if (!parsed) {
        co_await send(client, bad_request);
        co_return;
      }
      if ((request = *parsed)) break;
      if (!co_await read_more()) co_return;
    }
    destination = request->destination;
    // One client connection gets one upstream: later requests on a kept-alive
    // connection go to the first request's host, which is enough for a development core.
    upstream_bytes = request->tunnel ? "" : request->upstream_head;
    // Bytes read past the head must not be lost: with a 100-byte head and 120 bytes buffered, the
    // last 20 follow as the start of the body or the tunnel data.
    upstream_bytes += buffered.substr(request->head_size);
    // For plain forwarding the reply stays empty, because the origin's own response answers the
    // client.
    if (request->tunnel) client_reply = connection_established;
  }

  // The client hears of success only after this, so a failed dial can still be reported in its own
  // protocol.
  auto upstream = co_await connect(destination);
  if (!upstream) {
    if (socks) {
      co_await send(client, socks_host_unreachable);
    } else {
      co_await send(client, bad_gateway);
    }
    co_return;
  }

  auto connection = std::make_shared<Connection>();
  {
    // The inner block releases the lock before Registration takes the same mutex, which is not
    // recursive.
    std::lock_guard lock(mutex_);
    connection->id = next_id_++;
  }
  connection->destination = describe(destination);
  // Registered before the success reply goes out, so a client that has the reply is already in the
  // list.
  Registration registration(*this, connection);
  if (!client_reply.empty() && !co_await send(client, client_reply)) co_return;
  if (!upstream_bytes.empty()) {
    if (!co_await send(*upstream, upstream_bytes)) co_return;
    // These bytes do not pass through pump, so they are counted here, with the size of the
    // rewritten head rather than the one received.
    connection->upload += static_cast<std::int64_t>(upstream_bytes.size());
    upload_total_ += static_cast<std::int64_t>(upstream_bytes.size());
  }
  co_await relay(client, *upstream, *connection);
}

// Waits for both directions. pump reports errors by returning normally, so the end of one
// direction does not cancel the other.
asio::awaitable<void> MixedProxy::relay(tcp::socket& client, tcp::socket& upstream, Connection& counters) {
  co_await (pump(client, upstream, counters.upload, upload_total_) &&
            pump(upstream, client, counters.download, download_total_));
}

asio::awaitable<void> MixedProxy::pump(tcp::socket& from, tcp::socket& to, std::atomic<std::int64_t>& count,
                                       std::atomic<std::int64_t>& total) {
  std::vector<char> buffer(16384);
  for (;;) {
    auto [read_error, n] = co_await from.async_read_some(asio::buffer(buffer), use_tuple);
    if (read_error) break;
    // Counted before the write completes, so a reader that got the bytes sees them counted.
    count += static_cast<std::int64_t>(n);
    total += static_cast<std::int64_t>(n);
    auto [write_error, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), use_tuple);
    if (write_error) break;
  }
  // Pass the end of this direction on; the other direction may still be sending.
  std::error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace devcore
