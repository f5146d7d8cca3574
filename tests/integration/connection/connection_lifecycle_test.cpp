#include <gtest/gtest.h>

#include <httplib.h>
#include <cstdlib>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "integration/tunnel/free_port.hpp"
#include "udp_responders.hpp"
#include "unit/components/connection_panel/connection_doubles.hpp"

namespace {

using namespace kestrune;
namespace kt = kestrune::testing;
using namespace std::chrono_literals;
using asio::ip::tcp;
using asio::ip::udp;
using demo::ScriptedAnswer;
using kt::free_port;

// The procedures against the demo service's key responders, the network key exchange
// and the development core.
class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = free_port<udp>("127.0.0.2");
    responders_ = std::make_unique<demo::UdpResponders>(
        rig_.io.get_executor(), std::vector<demo::UdpServerAddress>{{"127.0.0.2", port_, port_}},
        [](const std::string& token) { return token != "stale"; });
    auto started = responders_->start();
    ASSERT_TRUE(started) << started.error();
    rig_.udp_real = std::make_shared<vpn::NetworkUdpClient>(vpn::UdpTimeouts{300ms, 300ms});
    auto deps = rig_.deps();
    deps.udp = rig_.udp_real;
    deps.manager = std::make_shared<vpn::VpnManager>(rig_.pool.get_executor());
    manager_ = deps.manager;
    session_ = std::make_unique<components::ConnectionSession>(rig_.store, deps);
  }
  void TearDown() override {
    responders_->stop();
    rig_.io.restart();
    rig_.io.poll();
  }

  void run(asio::awaitable<void> operation) {
    bool done = false;
    auto wrapped = [&, op = std::move(operation)]() mutable -> asio::awaitable<void> {
      co_await std::move(op);
      done = true;
    };
    asio::co_spawn(rig_.io, std::move(wrapped), asio::detached);
    while (!done) {
      rig_.io.restart();
      rig_.io.run_one_for(50ms);
    }
  }
  nlohmann::json server() const { return {{"name", "Demo 1"}, {"ip", "127.0.0.2"}, {"ping_port", port_}}; }

  struct Rig : kt::ConnectionRig {
    std::shared_ptr<vpn::UdpClient> udp_real;
  } rig_;
  std::uint16_t port_ = 0;
  std::unique_ptr<demo::UdpResponders> responders_;
  std::shared_ptr<vpn::VpnManager> manager_;
  std::unique_ptr<components::ConnectionSession> session_;
};

TEST_F(Lifecycle, AStaleSignInIsRenewedAndTheTunnelCarriesTrafficUntilDisconnected) {
  setenv("LIBBOX_PATH", KESTRUNE_DEVCORE_DIR, 1);
  const auto mixed_port = free_port<tcp>();
  rig_.settings.access_token = "stale";
  rig_.settings.proxy_mode = storage::ProxyMode{false, true, mixed_port};
  rig_.renewer->answers.push_back(kt::renewed("fresh"));

  run(session_->connect(server()));
  ASSERT_TRUE(std::holds_alternative<app::vpn_state::Connected>(rig_.store.vpn()))
      << std::get<app::vpn_state::Error>(rig_.store.vpn()).message;
  EXPECT_EQ(responders_->counts("127.0.0.2").tokens, (std::vector<std::string>{"stale", "fresh"}));
  EXPECT_EQ(rig_.renewer->calls, 1);

  httplib::Server site;
  site.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  const int site_port = site.bind_to_any_port("127.0.0.1");
  std::thread site_thread([&] { site.listen_after_bind(); });
  httplib::Client browser("127.0.0.1", site_port);
  browser.set_proxy("127.0.0.1", mixed_port);
  auto response = browser.Get("/hello");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "hi");

  run(session_->update_status());
  EXPECT_GT(rig_.store.traffic().upload_total, 0);
  EXPECT_GT(rig_.store.traffic().download_total, 0);

  run(session_->disconnect());
  site.stop();
  site_thread.join();
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(app::vpn_state::Disconnected{}));
  EXPECT_EQ(rig_.store.traffic(), app::TrafficStats{});
  EXPECT_FALSE(manager_->running());
}

TEST_F(Lifecycle, ASilentKeyServerEndsInTheTimeOutText) {
  responders_->script("127.0.0.2", ScriptedAnswer::Silent);
  run(session_->connect(server()));
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(app::vpn_state::Error{"超时"}));
  EXPECT_EQ(rig_.renewer->calls, 0);
}

TEST_F(Lifecycle, AnExpiredAnswerAfterRenewalShowsTheSecondError) {
  responders_->script("127.0.0.2", ScriptedAnswer::ExpiredToken);
  responders_->script("127.0.0.2", ScriptedAnswer::Rejected);
  rig_.renewer->answers.push_back(kt::renewed("fresh"));
  run(session_->connect(server()));
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(app::vpn_state::Error{"服务器拒绝: access denied"}));
  EXPECT_EQ(rig_.renewer->calls, 1);
  EXPECT_EQ(responders_->counts("127.0.0.2").key_requests, 2u);
}

TEST_F(Lifecycle, ProbesOfTheSelectedServerStoreItsLatency) {
  rig_.select(server());
  run(session_->probe_selected());
  ASSERT_TRUE(rig_.store.servers()[0].latency_ms);
  EXPECT_LT(*rig_.store.servers()[0].latency_ms, 300u);
  EXPECT_EQ(responders_->counts("127.0.0.2").probes, 1u);
}

}  // namespace
