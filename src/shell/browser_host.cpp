#include "shell/browser_host.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>

#include "shell/access.hpp"
#include "shell/bridge_protocol.hpp"

namespace kestrune::shell {
namespace {

using namespace std::chrono_literals;

// A slow page is dropped rather than buffered without bound; it reconnects and gets the
// whole state again.
constexpr std::size_t max_queued_messages = 256;
constexpr auto keep_alive_interval = 10s;
constexpr auto reply_timeout = 10s;
constexpr std::size_t http_threads = 32;
// Each open page holds a serving thread for its event stream; the others are kept for
// commands and files, so pages beyond this many get 503 for their stream.
constexpr std::size_t max_event_streams = 8;
// Accepted connections waiting for a thread; beyond this the listener stops accepting and
// further connections wait in the kernel's backlog, costing no thread and no memory here.
constexpr std::size_t max_waiting_connections = 64;
// A local browser sends its request at once: a connection silent this long is closed, so
// idle or half-open connections hold a serving thread for a second or two at most.
constexpr time_t header_timeout_seconds = 1;
constexpr time_t keep_alive_seconds = 1;

// The serving threads and their bounded wait list.
class BoundedPool final : public httplib::TaskQueue {
 public:
  explicit BoundedPool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~BoundedPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopping_ || jobs_.size() < max_waiting_connections; });
    jobs_.push_back(std::move(fn));
    ready_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && workers_.empty()) return;
      stopping_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and every accepted connection served
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      room_.notify_one();
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

// Messages waiting for one event stream; filled on the app thread, drained by an HTTP thread.
class EventQueue {
 public:
  void push(const std::string& message) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      if (messages_.size() >= max_queued_messages) {
        closed_ = true;
      } else {
        messages_.push_back(message);
      }
    }
    ready_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
  }
  // The next message; nullopt on time-out; an empty optional-of-optional when closed.
  std::optional<std::optional<std::string>> pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return closed_ || !messages_.empty(); });
    if (closed_) return std::nullopt;
    if (messages_.empty()) return std::optional<std::string>();
    auto message = std::move(messages_.front());
    messages_.pop_front();
    return std::optional<std::string>(std::move(message));
  }
  std::atomic<Bridge::ViewId> view{0};

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> messages_;
  bool closed_ = false;
};

std::optional<std::string> header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

void set_common_headers(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");  // the token is in the URL
  res.set_header("X-Frame-Options", "DENY");
}

}  // namespace

std::string_view display_text(HostError error) {
  switch (error) {
    case HostError::NoRandomness:
      return "cannot create the access token";
    case HostError::CannotBind:
      return "cannot listen on 127.0.0.1 at that port";
    case HostError::AlreadyStarted:
      return "the browser host is already started";
  }
  return "browser host error";
}

struct BrowserHost::Impl {
  asio::any_io_executor app;
  Bridge* bridge = nullptr;
  BrowserHostOptions options;
  httplib::Server server;
  std::string token;
  std::uint16_t port = 0;
  bool bound = false;
  std::thread listener;
  std::mutex streams_mutex;
  std::set<std::shared_ptr<EventQueue>> streams;
  std::atomic<bool> stopping{false};

  Impl(asio::any_io_executor app_executor, BrowserHostOptions o)
      : app(std::move(app_executor)), options(std::move(o)) {}

  bool allowed(const httplib::Request& req) const {
    // A second copy of a checked header would be judged by its first copy only.
    for (const char* name : {"Host", "Origin", "Sec-Fetch-Site"}) {
      if (req.get_header_value_count(name) > 1) return false;
    }
    RequestOrigin origin{header(req, "Host"), header(req, "Origin"), header(req, "Sec-Fetch-Site")};
    if (!origin_allowed(origin, port)) return false;
    auto presented = req.get_param_value("token");
    return req.get_param_value_count("token") == 1 && token_matches(presented, token);
  }

  void routes() {
    server.new_task_queue = [] { return new BoundedPool(http_threads); };
    server.set_read_timeout(header_timeout_seconds, 0);
    server.set_keep_alive_timeout(keep_alive_seconds);
    // The library's default also sets SO_REUSEPORT, which would let a second process share
    // our port (and our requests); a taken port must fail instead.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      // Winsock takes the value as char bytes; POSIX as any bytes.
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes));
    });
    server.set_payload_max_length(max_message_bytes);
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      set_common_headers(res);
      if (allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
      res.status = 403;
      res.set_content("Forbidden", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });
    server.Post("/cmd", [this](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
      // Read here rather than by the library, which applies its length limit only to bodies
      // that declare a length: a chunked body would otherwise be held whole.
      std::string body;
      bool too_large = false;
      const bool complete = read([&](const char* data, std::size_t size) {
        too_large = size > max_message_bytes - body.size();
        if (!too_large) body.append(data, size);
        return !too_large;
      });
      if (!complete) {
        // A declared length over the limit is refused by the library before any byte is read.
        res.status = too_large || res.status == 413 ? 413 : 400;
        res.set_header("Connection", "close");
        res.set_content(res.status == 413 ? "Payload Too Large" : "Bad Request", "text/plain");
        return;
      }
      command(std::move(body), res);
    });
    server.Get("/events", [this](const httplib::Request&, httplib::Response& res) { events(res); });
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { file(req, res); });
  }

  void command(std::string body, httplib::Response& res) {
    auto reply = std::make_shared<std::promise<std::string>>();
    auto answer = reply->get_future();
    asio::post(app, [b = bridge, reply, body = std::move(body)] { reply->set_value(b->handle(body)); });
    if (answer.wait_for(reply_timeout) != std::future_status::ready) {
      res.status = 503;
      res.set_content("Busy", "text/plain");
      return;
    }
    res.set_content(answer.get(), "application/json");
  }

  void events(httplib::Response& res) {
    auto queue = std::make_shared<EventQueue>();
    {
      std::lock_guard lock(streams_mutex);
      if (stopping || streams.size() >= max_event_streams) {
        res.status = 503;
        return;
      }
      streams.insert(queue);
    }
    asio::post(app,
               [b = bridge, queue] { queue->view = b->attach([queue](const std::string& m) { queue->push(m); }); });
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [queue](std::size_t, httplib::DataSink& sink) {
          auto next = queue->pop(keep_alive_interval);
          if (!next) return false;  // closed: end the stream
          std::string frame = *next ? fmt::format("data: {}\n\n", **next) : std::string(": keep-alive\n\n");
          return sink.write(frame.data(), frame.size());
        },
        [this, queue](bool) {
          queue->close();
          {
            std::lock_guard lock(streams_mutex);
            streams.erase(queue);
          }
          // Posted after the attach, so the view id is known by then.
          asio::post(app, [b = bridge, queue] { b->detach(queue->view); });
        });
  }

  void file(const httplib::Request& req, httplib::Response& res) {
    auto path = req.path == "/" ? std::string_view("/index.html") : std::string_view(req.path);
    for (const auto& f : options.files) {
      if (f.path != path) continue;
      res.set_content(f.content.data(), f.content.size(), std::string(f.mime).c_str());
      return;
    }
    res.status = 404;
    res.set_content("Not Found", "text/plain");
  }
};

BrowserHost::BrowserHost(asio::any_io_executor app, BrowserHostOptions options)
    : impl_(std::make_unique<Impl>(std::move(app), std::move(options))) {}

BrowserHost::~BrowserHost() { stop(); }

std::expected<std::uint16_t, HostError> BrowserHost::bind() {
  if (impl_->bound) return std::unexpected(HostError::AlreadyStarted);
  auto token = make_token();
  if (!token) return std::unexpected(HostError::NoRandomness);
  impl_->token = std::move(*token);
  impl_->routes();
  int port = 0;
  if (impl_->options.port == 0) {
    port = impl_->server.bind_to_any_port("127.0.0.1");
  } else if (impl_->server.bind_to_port("127.0.0.1", impl_->options.port)) {
    port = impl_->options.port;
  } else {
    port = -1;
  }
  if (port <= 0) return std::unexpected(HostError::CannotBind);
  impl_->port = static_cast<std::uint16_t>(port);
  impl_->bound = true;
  return impl_->port;
}

void BrowserHost::serve(Bridge& bridge) {
  if (!impl_->bound || impl_->listener.joinable() || impl_->stopping) return;
  impl_->bridge = &bridge;
  impl_->listener = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
}

void BrowserHost::stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  {
    std::lock_guard lock(impl_->streams_mutex);
    for (const auto& queue : impl_->streams) queue->close();
  }
  if (impl_->listener.joinable()) {
    // The server ignores a stop that comes before its loop runs.
    for (int i = 0; i < 2000 && !impl_->server.is_running(); ++i) std::this_thread::sleep_for(1ms);
    impl_->server.stop();
    impl_->listener.join();
  }
}

void run_until_interrupted(asio::io_context& io, BrowserHost& host) {
  // Stopping waits for the HTTP threads, which may be waiting for the app thread: it runs apart.
  std::thread stopper;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code& ec, int) {
    if (ec) return;
    stopper = std::thread([&] {
      host.stop();
      asio::post(io, [&] { io.stop(); });
    });
  });
  io.run();
  if (stopper.joinable()) stopper.join();
}

std::uint16_t BrowserHost::port() const { return impl_->port; }
const std::string& BrowserHost::token() const { return impl_->token; }
std::string BrowserHost::url() const { return fmt::format("http://127.0.0.1:{}/?token={}", impl_->port, impl_->token); }

}  // namespace kestrune::shell
