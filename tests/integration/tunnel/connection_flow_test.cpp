/*
 * Checks the layers beneath the connection service one by one: key requests and pings over
 * loopback UDP, then a core configured with the received keys that proxies an HTTP request. The
 * fixture runs two responders on its io_context, and its run() turns that context until the
 * awaited result is there, so client and responders take turns on the test thread. Answers can be
 * scripted per address, while delay and drop rate shape the replies to probes.
 */
#include <gtest/gtest.h>

#include <httplib.h>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "free_port.hpp"
#include "udp_responders.hpp"
#include "vpn/connection.hpp"
#include "vpn/core_config.hpp"
#include "vpn/udp_client.hpp"

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using asio::ip::udp;
using kestrune::demo::ScriptedAnswer;
using kestrune::demo::UdpResponders;
using kestrune::testing::free_port;
using kestrune::vpn::UdpClientError;

// Half a second bounds the silent and dropped cases, yet leaves 380 ms to spare over the 120 ms
// delay used for the slow server.
const kestrune::vpn::UdpTimeouts short_timeouts{500ms, 500ms};

// Two demo servers on their own loopback addresses, answering on one port each.
class DemoServers : public ::testing::Test {
 protected:
  // Both servers can share one port number because they listen on different loopback addresses.
  void SetUp() override {
    port_ = free_port<udp>("127.0.0.2");
    responders_ = std::make_unique<UdpResponders>(
        io_.get_executor(),
        std::vector<kestrune::demo::UdpServerAddress>{{"127.0.0.2", port_, port_}, {"127.0.0.3", port_, port_}},
        [](const std::string& token) { return token != "stale"; });
    auto started = responders_->start();
    ASSERT_TRUE(started) << started.error();
  }

  template <typename T>
  T run(asio::awaitable<T> operation) {
    // The optional signals completion and spares T a default constructor. The loop has no
    // restart(), so it relies on the context still having work until the result is set.
    std::optional<T> result;
    asio::co_spawn(
        io_, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(operation)); }, asio::detached);
    while (!result) io_.run_one_for(100ms);
    return std::move(*result);
  }

  // Declared before the responders so that it outlives them; they hold its executor.
  asio::io_context io_;
  std::uint16_t port_ = 0;
  std::unique_ptr<UdpResponders> responders_;
};

TEST_F(DemoServers, KeysFromTheResponderStartTheDevelopmentCoreWhichProxiesRealTraffic) {
  // Found through the search order: nothing beside the test program, then LIBBOX_PATH.
  setenv("LIBBOX_PATH", KESTRUNE_DEVCORE_DIR, 1);

  auto keys = run(kestrune::vpn::request_connection_keys("127.0.0.2", "token-1", port_, short_timeouts));
  ASSERT_TRUE(keys) << keys.error().display();
  EXPECT_EQ(keys->key.size(), 24u);
  EXPECT_EQ(responders_->counts("127.0.0.2").tokens, std::vector<std::string>{"token-1"});

  // The same port goes into the core's configuration and the client's proxy setting, which is how
  // the request below reaches the core.
  const auto mixed_port = free_port<tcp>();
  const auto document = kestrune::vpn::build_core_config({"127.0.0.2", 40600, keys->key, keys->psk, false,
                                                          kestrune::storage::ProxyMode{false, true, mixed_port},
                                                          "/tmp/kestrune-test-cache.db"});
  // Created before the manager, so the threads doing its work are still there when it is
  // destroyed.
  asio::thread_pool pool(1);
  kestrune::vpn::VpnManager manager(pool.get_executor());
  // The configuration has to be in place before start(), which takes no document of its own.
  auto configured = run(manager.set_config(document));
  ASSERT_TRUE(configured) << configured.error().display();
  auto started = run(manager.start());
  ASSERT_TRUE(started) << started.error().display();

  httplib::Server site;
  site.Get("/hello",
           [](const httplib::Request&, httplib::Response& res) { res.set_content("hi there", "text/plain"); });
  const int site_port = site.bind_to_any_port("127.0.0.1");
  std::thread site_thread([&] { site.listen_after_bind(); });

  httplib::Client browser("127.0.0.1", site_port);
  // Without the proxy the client would reach the site directly and the core's traffic totals would
  // prove nothing.
  browser.set_proxy("127.0.0.1", mixed_port);
  auto response = browser.Get("/hello");
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hi there");

  // Read while the core is still running; totals above zero confirm that the request passed
  // through it.
  auto status_text = run(manager.status());
  ASSERT_TRUE(status_text);
  auto status = nlohmann::json::parse(*status_text);
  EXPECT_GT(status["uploadTotal"].get<std::int64_t>(), 0);
  EXPECT_GT(status["downloadTotal"].get<std::int64_t>(), 0);
  EXPECT_TRUE(status["connections"].is_array());

  auto stopped = run(manager.stop());
  ASSERT_TRUE(stopped) << stopped.error().display();
  EXPECT_FALSE(manager.running());
  site.stop();
  site_thread.join();

  // The connect is synchronous, so this context never has to run. An error is the wanted outcome:
  // nobody listens on the port any more.
  asio::io_context io;
  tcp::socket late(io);
  std::error_code ec;
  late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), mixed_port), ec);
  EXPECT_TRUE(ec) << "the mixed port is closed after stop";
}

TEST_F(DemoServers, ScriptedAnswersReachTheClientAsTheirErrors) {
  // The four answers are queued and used up in this order, one per request, so the expected texts
  // further down follow the same sequence.
  responders_->script("127.0.0.3", ScriptedAnswer::Rejected);
  responders_->script("127.0.0.3", ScriptedAnswer::Malformed);
  responders_->script("127.0.0.3", ScriptedAnswer::Silent);
  responders_->script("127.0.0.3", ScriptedAnswer::ExpiredToken);
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i) {
    auto keys = run(kestrune::vpn::request_connection_keys("127.0.0.3", "token-1", port_, short_timeouts));
    // An unexpected success is recorded as "keys", so it shows up in the comparison at its own
    // position.
    texts.push_back(keys ? "keys" : keys.error().display());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"服务器拒绝: access denied", "未知错误: Response too short", "超时",
                                             "未知错误: token expired"}));

  // This refusal comes from the fixture's token check, as nothing is scripted for 127.0.0.2. The
  // "fresh" request then shows that the same server still hands out keys.
  auto stale = run(kestrune::vpn::request_connection_keys("127.0.0.2", "stale", port_, short_timeouts));
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().display().find("expired"), std::string::npos);
  auto fresh = run(kestrune::vpn::request_connection_keys("127.0.0.2", "fresh", port_, short_timeouts));
  ASSERT_TRUE(fresh) << fresh.error().display();
  // The silent answer counts too: the responder counts requests received, not replies sent.
  EXPECT_EQ(responders_->counts("127.0.0.3").key_requests, 4u);
}

TEST_F(DemoServers, ProbesFollowEachServersDelayAndDropRate) {
  responders_->set_behaviour("127.0.0.2", {120ms, 0.0});
  // A drop rate of 1.0 leaves every probe unanswered, so the ping ends in a timeout. The probe
  // count of 1 shows that the packet did arrive and was not sent again.
  responders_->set_behaviour("127.0.0.3", {0ms, 1.0});
  auto slow = run(kestrune::vpn::ping_server("127.0.0.2", port_, short_timeouts));
  ASSERT_TRUE(slow) << slow.error().display();
  // The delay is part of the measured round trip, so 120 is the lower bound.
  EXPECT_GE(*slow, 120u);
  auto dropped = run(kestrune::vpn::ping_server("127.0.0.3", port_, short_timeouts));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind, UdpClientError::Kind::Timeout);
  EXPECT_EQ(responders_->counts("127.0.0.3").probes, 1u);
}

}  // namespace
