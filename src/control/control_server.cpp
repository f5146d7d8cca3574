/*
 * Accepts peers on a Unix socket and answers their request lines with coroutines on one executor.
 * The accept loop filters by peer and session count, then spawns a session that cuts the incoming
 * bytes into lines, decodes one, awaits the handler and writes the reply before it takes the next.
 * The coroutines share ownership of the implementation, while the public object's destructor
 * clears a flag and closes the acceptor; code that resumes later still has its memory but must
 * test the flag before it calls the handler.
 */
#include "control/control_server.hpp"

#include <unistd.h>

#include <string>
#include <system_error>

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "control/protocol/line_buffer.hpp"
#include "log/log.hpp"

namespace kestrune::control {
namespace {

using asio::local::stream_protocol;
using namespace asio::experimental::awaitable_operators;
// Errors arrive as the first tuple element instead of being thrown, so a closed peer or a
// cancelled timer is an ordinary result.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string refusal(std::string message) {
  return encode_reply(Failure{FailureCode::BadRequest, std::move(message), {}, std::nullopt});
}

}  // namespace

struct ControlServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::any_io_executor executor, ControlHandler handler, ControlServerOptions options)
      : executor(executor), handler(std::move(handler)), options(std::move(options)), acceptor(executor) {}

  asio::awaitable<void> accept_loop() {
    // Keeps this object alive while the coroutine is suspended, even after the ControlServer has
    // released it.
    auto self = shared_from_this();
    for (;;) {
      auto accepted = co_await acceptor.async_accept(use_tuple);
      if (!*alive) co_return;
      auto error = std::get<0>(accepted);
      auto socket = std::move(std::get<1>(accepted));
      if (error == asio::error::operation_aborted) co_return;
      if (error) {
        // Out of descriptors, say: wait a moment rather than spin.
        asio::steady_timer pause(executor, std::chrono::milliseconds(100));
        co_await pause.async_wait(use_tuple);
        if (!*alive) co_return;
        continue;
      }
      // With no predicate set, each connection is refused.
      if (!options.trusted_peer || !options.trusted_peer(socket.native_handle())) {
        spdlog::warn("[Control] Refused a connection from another user");
        continue;  // closed as it goes out of scope
      }
      if (sessions >= options.max_sessions) {
        auto line = refusal("busy");
        // The write below is synchronous, so the socket must not block: a full send buffer then
        // gives an ignored error instead of holding up the thread.
        socket.non_blocking(true);
        std::error_code ignored;
        asio::write(socket, asio::buffer(line), ignored);
        continue;
      }
      // Counted before the session first runs, so the limit already includes it when the next peer
      // is accepted; Count gives the slot back on whichever exit the session takes.
      ++sessions;
      asio::co_spawn(executor, session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(stream_protocol::socket socket) {
    auto self = shared_from_this();
    struct Count {
      Impl& impl;
      ~Count() { --impl.sessions; }
    } count{*this};
    LineBuffer lines(max_line_bytes);
    std::string chunk(4096, '\0');
    for (;;) {
      // Lines already buffered are served before the next read, so two requests in one chunk get
      // two replies in order.
      auto line = lines.next_line();
      if (!line) {
        asio::steady_timer patience(executor, options.request_patience);
        auto result =
            co_await (socket.async_read_some(asio::buffer(chunk), use_tuple) || patience.async_wait(use_tuple));
        if (!*alive || result.index() == 1) co_return;  // gone quiet
        auto [error, read] = std::get<0>(result);
        if (error) co_return;  // the peer closed, or worse
        // The end of an oversized line is not known, so the session closes after the refusal,
        // whereas a line that merely fails to decode leaves it open.
        if (!lines.append(std::string_view(chunk.data(), read))) {
          co_await send(socket, refusal("request too long"));
          co_return;
        }
        continue;
      }
      auto request = decode_request(*line);
      if (!request) {
        co_await send(socket, refusal(std::string(describe(request.error()))));
        continue;
      }
      Reply reply = co_await handler.handle(*request);
      if (!*alive) co_return;
      co_await send(socket, encode_reply(reply));
      // The quit hook runs after the send has finished or timed out, since it may end the client
      // before the reply is out.
      if (request->verb == Verb::Quit && *alive) {
        if (handler.quit) handler.quit();
        co_return;
      }
    }
  }

  // `line` is taken by value so that the bytes stay in this coroutine's frame until the write
  // completes.
  asio::awaitable<void> send(stream_protocol::socket& socket, std::string line) {
    // A reply is small; a peer that does not read it is dropped after the same patience.
    asio::steady_timer patience(executor, options.request_patience);
    (void)co_await (asio::async_write(socket, asio::buffer(line), use_tuple) || patience.async_wait(use_tuple));
  }

  asio::any_io_executor executor;
  ControlHandler handler;
  ControlServerOptions options;
  stream_protocol::acceptor acceptor;
  std::size_t sessions = 0;
  // True until ~ControlServer sets it to false; the coroutines read it after a wait.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

ControlServer::ControlServer(asio::any_io_executor executor, ControlHandler handler, ControlServerOptions options)
    : impl_(std::make_shared<Impl>(executor, std::move(handler), std::move(options))) {}

ControlServer::~ControlServer() {
  *impl_->alive = false;
  // Our own copy of the guard's socket: closing it ends the accept loop, the socket stays.
  std::error_code ignored;
  impl_->acceptor.close(ignored);
}

bool ControlServer::start() {
  if (impl_->options.listen_fd < 0) return false;
  int fd = ::dup(impl_->options.listen_fd);
  if (fd < 0) return false;
  std::error_code error;
  impl_->acceptor.assign(stream_protocol(), fd, error);
  // A failed assign leaves the duplicate with us, so it is closed here to avoid a leaked
  // descriptor.
  if (error) {
    ::close(fd);
    return false;
  }
  asio::co_spawn(impl_->executor, impl_->accept_loop(), asio::detached);
  return true;
}

}  // namespace kestrune::control
