/*
 * The tests drive the browser host over real loopback connections, partly through an HTTP client
 * and partly with hand-written bytes, and compare the answers with the core's state. A fixture
 * builds the core, then the bridge over it, then the host, and only then starts the thread that
 * runs the core's io context. Commands go in as POSTs to /cmd and are answered in the reply, while
 * the state changes they cause arrive separately on the /events stream. A reader thread turns that
 * stream into queued JSON messages for the test to wait on. State is read by posting to the app
 * thread, so that thread must be running whenever a test asks for it.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "platform/testing/scripted_window.hpp"
#include "shell/access.hpp"
#include "shell/bridge.hpp"
#include "shell/browser_host.hpp"

namespace {

using namespace kestrune;
using nlohmann::json;
using namespace std::chrono_literals;

// Reads an event stream on its own thread and hands out its messages one by one.
class EventReader {
 public:
  // The thread starts in the constructor body, when the mutex, condition and queue declared after
  // it already exist. Moving its start into the initializer list would let it touch members not
  // yet built.
  EventReader(std::uint16_t port, std::string path) : client_("127.0.0.1", port) {
    client_.set_read_timeout(30s);
    thread_ = std::thread([this, path = std::move(path)] {
      auto result = client_.Get(path, [this](const char* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        buffer_.append(data, size);
        // Network reads need not line up with messages, so a frame is taken only once its blank
        // line has arrived. If the buffer holds one whole frame, a blank line and "da", one frame
        // is taken and "da" waits for the next read. Frames that do not begin with "data: " are
        // dropped.
        for (auto end = buffer_.find("\n\n"); end != std::string::npos; end = buffer_.find("\n\n")) {
          auto frame = buffer_.substr(0, end);
          buffer_.erase(0, end + 2);
          if (frame.starts_with("data: ")) messages_.push_back(json::parse(frame.substr(6)));
        }
        ready_.notify_all();
        return true;
      });
      std::lock_guard lock(mutex_);
      // -1 stands for a request that ended without a usable response, which keeps it apart from
      // the 0 that means the stream is still open.
      status_ = result ? result->status : -1;
      ended_ = true;
      ready_.notify_all();
    });
  }
  // Stopping the client breaks off a read that may still be waiting for events; joining first
  // could hang until the read timeout. The join must finish before the members the thread uses are
  // destroyed.
  ~EventReader() {
    client_.stop();
    thread_.join();
  }
  // Messages queued before the stream ended are still handed out, because the queue is checked
  // rather than the end flag. Nothing comes back when the timeout passes, or at once when the
  // stream has ended and the queue is empty.
  std::optional<json> next(std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !messages_.empty() || ended_; });
    if (messages_.empty()) return std::nullopt;
    auto message = std::move(messages_.front());
    messages_.pop_front();
    return message;
  }
  // Gives the HTTP status, -1 for a failed request, or 0 if the stream is still open when the
  // timeout passes.
  int status_when_ended(std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return ended_; });
    return ended_ ? status_ : 0;
  }

 private:
  httplib::Client client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::string buffer_;
  std::deque<json> messages_;
  bool ended_ = false;
  int status_ = 0;
};

constexpr std::string_view index_page = "<!doctype html><p>fixture view</p>";

// The core on an app thread of its own, served over loopback as the program does.
struct HostFixture : ::testing::Test {
  asio::io_context io;
  // Keeps io.run() from returning whenever the queue happens to be empty, so work posted later in
  // a test still finds a running thread.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::thread_pool pool{1};
  platform::testing::ScriptedWindow window;
  std::shared_ptr<app::MemorySettings> settings = std::make_shared<app::MemorySettings>();
  std::unique_ptr<app::App> core;
  std::unique_ptr<shell::Bridge> bridge;
  std::unique_ptr<shell::BrowserHost> host;
  std::thread app_thread;
  std::uint16_t port = 0;

  void SetUp() override {
    core = std::make_unique<app::App>(app::AppConfig{.app = io.get_executor(),
                                                     .pool = pool.get_executor(),
                                                     .load_settings = [this] { return settings; },
                                                     .services = {},
                                                     .window = &window,
                                                     .texts_for = {},
                                                     .pages = {}});
    bridge = std::make_unique<shell::Bridge>(core->store(), core->commands());
    // Port 0 lets the system pick a free port, so test runs do not collide; bind() reports the
    // port it got.
    host = std::make_unique<shell::BrowserHost>(
        io.get_executor(), shell::BrowserHostOptions{.port = 0,
                                                     .files = {{"/index.html", "text/html; charset=utf-8", index_page},
                                                               {"/app.js", "text/javascript", "console.log(1)"}}});
    auto bound = host->bind();
    ASSERT_TRUE(bound.has_value());
    port = *bound;
    host->serve(*bridge);
    // Started last, so the core, bridge and host are set up before anything runs on the io
    // context.
    app_thread = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    // The host was given the bridge, so it stops before the bridge goes, and the bridge goes
    // before the core whose store and commands it was built from. The null and joinable checks
    // cover a SetUp that gave up early, for instance when bind() failed and no thread was started.
    if (host) host->stop();
    work.reset();
    io.stop();
    if (app_thread.joinable()) app_thread.join();
    bridge.reset();
    core.reset();
    pool.join();
  }
  // The state as the app thread sees it.
  json state() {
    // Blocks until the app thread has run the posted task, which is why the task may refer to the
    // local promise. Called from the app thread itself, it would wait forever.
    std::promise<json> result;
    asio::post(io, [&] { result.set_value(core->store().whole_state()); });
    return result.get_future().get();
  }
  // Turns /cmd into /cmd?token=..., and a path that already has a query gets the token after an
  // ampersand.
  std::string with_token(std::string path) {
    return path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + host->token();
  }
};

TEST_F(HostFixture, RefusesEveryRequestWithoutTheRunsTokenOrFromAnotherOrigin) {
  const auto token = host->token();
  const auto self = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"/", {}, 403},
      {"/index.html", {}, 403},
      {"/?token=", {}, 403},
      {"/?token=" + token.substr(1), {}, 403},
      {"/?token=" + token + "0", {}, 403},
      {"/?token=" + std::string(token.size(), '0'), {}, 403},
      {"/?token=" + token + "&token=" + token.substr(1) + "0", {}, 403},
      {"/?token=" + token.substr(1) + "0&token=" + token, {}, 403},
      {"/events", {}, 403},
      {"/?token=" + token, {{"Origin", "http://evil.example"}}, 403},
      {"/?token=" + token, {{"Origin", "null"}}, 403},
      {"/?token=" + token, {{"Host", "evil.example:" + std::to_string(port)}}, 403},
      {"/?token=" + token, {{"Host", "127.0.0.1"}}, 403},
      {"/?token=" + token, {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"/?token=" + token, {}, 200},
      {"/?token=" + token, {{"Origin", self}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {"/?token=" + token, {{"Host", "localhost:" + std::to_string(port)}}, 200},
      {"/app.js?token=" + token, {}, 200},
      {"/missing.js?token=" + token, {}, 404},
  };
  httplib::Client client("127.0.0.1", port);
  for (const auto& c : cases) {
    auto res = client.Get(c.path, c.headers);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    // Checked on accepted answers too: without this header a browser does not let a page of
    // another origin read the response.
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  }
  // The root path serves the content registered as /index.html, with the content type given there.
  auto page = client.Get("/?token=" + token);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, index_page);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(HostFixture, CommandsWithoutTheTokenAreRefusedAndChangeNothing) {
  httplib::Client client("127.0.0.1", port);
  auto before = state();
  // The command is a valid one that changes the theme when sent with the token, so an unchanged
  // state shows that the refusal came before it ran.
  auto body = R"({"type":"cmd","id":1,"name":"settings.set_theme","args":{"theme":"Light"}})";
  auto res = client.Post("/cmd?token=nope", body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  res = client.Post(with_token("/cmd"), httplib::Headers{{"Origin", "http://evil.example"}}, body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(state(), before);
}

TEST_F(HostFixture, TheStreamStartsWithTheWholeStateAndACommandBringsItsPatch) {
  EventReader events(port, with_token("/events"));
  auto first = events.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["type"], "state");
  // The opening message carries the whole state in the same patch field that later messages use
  // for changes alone.
  EXPECT_EQ((*first)["patch"], state());
  EXPECT_EQ((*first)["patch"]["route"], "/login");

  httplib::Client client("127.0.0.1", port);
  auto res =
      client.Post(with_token("/cmd"), R"({"type":"cmd","id":42,"name":"settings.set_theme","args":{"theme":"Light"}})",
                  "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(json::parse(res->body), json({{"type", "reply"}, {"id", 42}, {"ok", true}}));
  // The first message was already taken, so the next one is the change itself, and it holds the
  // theme and nothing else.
  auto patch = events.next();
  ASSERT_TRUE(patch.has_value());
  EXPECT_EQ(*patch, json({{"type", "state"}, {"patch", {{"theme", "Light"}}}}));

  res = client.Post(with_token("/cmd"), R"({"type":"cmd","id":43,"name":"nope.nope","args":{}})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body), json({{"type", "reply"}, {"id", 43}, {"ok", false}, {"error", "unknown command"}}));
}

TEST_F(HostFixture, AReconnectingPageGetsTheWholeStateAgain) {
  httplib::Client client("127.0.0.1", port);
  {
    EventReader events(port, with_token("/events"));
    ASSERT_TRUE(events.next().has_value());
    // This command has no id. Waiting for its patch below makes sure the theme has changed before
    // the page reconnects.
    client.Post(with_token("/cmd"), R"({"type":"cmd","name":"settings.set_theme","args":{"theme":"Light"}})",
                "application/json");
    ASSERT_TRUE(events.next().has_value());
  }
  // The first reader's scope has closed, so its connection is gone before this one opens.
  EventReader again(port, with_token("/events"));
  auto first = again.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["patch"], state());
  EXPECT_EQ((*first)["patch"]["theme"], "Light");
}

TEST_F(HostFixture, StoppingEndsOpenStreams) {
  EventReader events(port, with_token("/events"));
  ASSERT_TRUE(events.next().has_value());
  host->stop();
  // 0 would mean the timeout passed with the stream still open. Either a normal status or -1
  // counts as ended, since stopping may cut the response short. TearDown stops the host again, so
  // stop() has to bear a second call.
  EXPECT_NE(events.status_when_ended(), 0) << "the stream did not end";
}

TEST_F(HostFixture, ATakenPortCannotBeBound) {
  // The fixture's host still listens on this port, so the second one gets an error value from
  // bind() and never serves.
  shell::BrowserHost second(io.get_executor(), shell::BrowserHostOptions{.port = port, .files = {}});
  auto bound = second.bind();
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error(), shell::HostError::CannotBind);
}

// Sends `request` as raw bytes on a fresh connection and returns everything the host sends
// back until it closes the connection.
std::string raw_exchange(std::uint16_t port, const std::string& request) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(socket, asio::buffer(request));
  std::string answer;
  std::error_code ec;
  std::array<char, 4096> buffer;
  // The loop ends on the first read error, normally end of file, and that last read adds no bytes.
  // It has no timeout, so a request the host serves should carry Connection: close, or the call
  // waits for as long as the host keeps the connection open.
  while (!ec) {
    const auto n = socket.read_some(asio::buffer(buffer), ec);
    answer.append(buffer.data(), n);
  }
  return answer;
}

TEST_F(HostFixture, ASecondHostHeaderIsRefusedEvenAfterAGoodOne) {
  const auto good = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Ends after a complete header line, so the calls below can add further headers before the blank
  // line that closes the request.
  const auto get = "GET " + with_token("/") + " HTTP/1.1\r\nConnection: close\r\n";
  // The control case: with a single Host header the same request is served, so the refusals below
  // come from the repeated header.
  EXPECT_TRUE(raw_exchange(port, get + good + "\r\n").starts_with("HTTP/1.1 200"));
  EXPECT_TRUE(raw_exchange(port, get + good + "Host: evil.example\r\n\r\n").starts_with("HTTP/1.1 403"));
  EXPECT_TRUE(raw_exchange(port, get + good + "Origin: http://127.0.0.1:" + std::to_string(port) +
                                     "\r\nOrigin: http://evil.example\r\n\r\n")
                  .starts_with("HTTP/1.1 403"));
}

TEST_F(HostFixture, AChunkedCommandPastTheSizeLimitIsRefusedWithoutBeingReadWhole) {
  auto before = state();
  // A chunked request announces no total length, so the host can find the excess only by counting
  // while it reads.
  std::string request = "POST " + with_token("/cmd") + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 65 chunks of 4 KiB pass the 256 KiB limit by one chunk; nothing follows the last one, so
  // the host has read all that was sent when it answers.
  const std::string piece(4096, ' ');
  // 1000 is hexadecimal for 4096, so 65 chunks carry 266240 bytes against a limit of 262144. Bytes
  // left unread when the host closes could reset the connection and lose the 413 before it is read
  // here.
  for (int i = 0; i < 65; ++i) request += "1000\r\n" + piece + (i < 64 ? "\r\n" : "");
  auto answer = raw_exchange(port, request);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 80);
  EXPECT_EQ(state(), before);

  // A small chunked command is still served.
  const std::string command = R"({"type":"cmd","id":7,"name":"settings.set_theme","args":{"theme":"Light"}})";
  // The chunk size is written in hexadecimal: this command has 74 bytes, so its chunk starts with
  // 4a. The zero-length chunk ends the body.
  auto small =
      raw_exchange(port, "POST " + with_token("/cmd") + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n" +
                             fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", command.size(), command));
  EXPECT_TRUE(small.starts_with("HTTP/1.1 200")) << small.substr(0, 80);
  EXPECT_EQ(state()["theme"], "Light");
}

TEST_F(HostFixture, ManyOpenPagesLeaveThreadsForCommands) {
  // The readers stay alive to the end of the test, so the accepted streams are still open when the
  // command is sent. They are held by pointer because a reader with its mutex and running thread
  // cannot be moved.
  std::vector<std::unique_ptr<EventReader>> pages;
  for (int i = 0; i < 16; ++i) pages.push_back(std::make_unique<EventReader>(port, with_token("/events")));
  int streaming = 0;
  int refused = 0;
  for (auto& page : pages) {
    // A refused page has ended without a message, so next() returns at once and the status tells
    // why. A page that neither streams nor gets 503 is counted in neither total and fails the sum
    // below.
    if (page->next().has_value()) {
      ++streaming;
    } else if (page->status_when_ended() == 503) {
      ++refused;
    }
  }
  EXPECT_GT(streaming, 0);
  EXPECT_EQ(streaming + refused, 16);

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30s);  // guards against a hang only
  auto res =
      client.Post(with_token("/cmd"), R"({"type":"cmd","id":5,"name":"settings.set_theme","args":{"theme":"Light"}})",
                  "application/json");
  ASSERT_TRUE(res) << "no thread was left for the command";
  EXPECT_EQ(json::parse(res->body), json({{"type", "reply"}, {"id", 5}, {"ok", true}}));
}

TEST_F(HostFixture, SilentConnectionsAreClosedAndDoNotHoldThePage) {
  asio::io_context io_for_sockets;
  std::vector<asio::ip::tcp::socket> silent;
  // These connections are made before the page is requested and send nothing, so they reach the
  // host ahead of it.
  for (int i = 0; i < 48; ++i) {
    silent.emplace_back(io_for_sockets);
    silent.back().connect({asio::ip::make_address("127.0.0.1"), port});
  }
  httplib::Client client("127.0.0.1", port);
  // Generous beside the second a silent connection may keep a thread, far short of the
  // time 48 of them held every thread for when each could stay five seconds.
  client.set_read_timeout(10s);
  auto page = client.Get(with_token("/"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // Each silent connection is closed by the host, not kept for a request that never comes.
  for (auto& socket : silent) {
    std::array<char, 16> buffer;
    std::error_code ec;
    socket.read_some(asio::buffer(buffer), ec);
    // End of file means an orderly close with no bytes sent, so a silent connection gets no error
    // page either. The read blocks until the host closes.
    EXPECT_EQ(ec, asio::error::eof);
  }
}

TEST(AccessToken, IsFreshRandomHexEachRun) {
  auto a = shell::make_token();
  auto b = shell::make_token();
  ASSERT_TRUE(a && b);
  // 64 hexadecimal digits hold 32 bytes.
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(shell::token_matches(*a, *a));
  EXPECT_FALSE(shell::token_matches(*a, *b));
  // Being equal is not enough: two empty strings do not match, so an empty token never opens the
  // host.
  EXPECT_FALSE(shell::token_matches("", ""));
}

}  // namespace
