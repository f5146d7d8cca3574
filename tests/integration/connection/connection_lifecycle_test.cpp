#include <gtest/gtest.h>

#include <httplib.h>
#include <cstdlib>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "api/client.hpp"
#include "integration/tunnel/free_port.hpp"
#include "service.hpp"
#include "support/temp_dir.hpp"
#include "udp_responders.hpp"
#include "unit/connection/connection_doubles.hpp"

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
  // The port is chosen first because both the responders and the record from server() need it. The
  // token check refuses just "stale", so a test picks a good or a refused sign-in by the token it
  // sets.
  void SetUp() override {
    port_ = free_port<udp>("127.0.0.2");
    responders_ = std::make_unique<demo::UdpResponders>(
        rig_.io.get_executor(), std::vector<demo::UdpServerAddress>{{"127.0.0.2", port_, port_}},
        [](const std::string& token) { return token != "stale"; });
    auto started = responders_->start();
    ASSERT_TRUE(started) << started.error();
    // The 300 ms limits keep the test of a silent server short while leaving loopback answers
    // ample time.
    rig_.udp_real = std::make_shared<vpn::NetworkUdpClient>(vpn::UdpTimeouts{300ms, 300ms});
    auto deps = rig_.deps();
    deps.udp = rig_.udp_real;
    // The fixture keeps its own pointer to the manager so that tests can ask whether the core
    // still runs after the service has acted.
    deps.manager = std::make_shared<vpn::VpnManager>(rig_.pool.get_executor());
    manager_ = deps.manager;
    service_ = std::make_shared<connection::ConnectionService>(rig_.store, rig_.io.get_executor(), deps);
    rig_.select(server());
  }
  // stop() leaves cancelled operations whose handlers still have to run. restart() comes before
  // poll() because a stopped io_context would return without running them.
  void TearDown() override {
    responders_->stop();
    rig_.io.restart();
    rig_.io.poll();
  }

  // The lambda's captures stay valid while the coroutine is suspended: the closure is a temporary
  // that lives to the end of the full expression, and the inner run() returns only once the
  // operation is done.
  void run(connection::Procedure procedure) {
    bool started = false;
    run([&]() -> asio::awaitable<void> { started = co_await service_->run(procedure); }());
    ASSERT_TRUE(started);
  }
  void run(asio::awaitable<void> operation) {
    bool done = false;
    auto wrapped = [&, op = std::move(operation)]() mutable -> asio::awaitable<void> {
      co_await std::move(op);
      done = true;
    };
    asio::co_spawn(rig_.io, std::move(wrapped), asio::detached);
    // Each turn waits at most 50 ms, so the loop keeps checking `done` even when the work is on
    // another thread. restart() clears the stopped state that an io_context enters when it runs
    // out of work.
    while (!done) {
      rig_.io.restart();
      rig_.io.run_one_for(50ms);
    }
  }
  app::ServerRecord server() const { return {.name = "Demo 1", .ip = "127.0.0.2", .ping_port = port_}; }

  // Declared first and therefore destroyed last, so the io_context in the rig outlives the
  // responders and the service that use its executor.
  struct Rig : kt::ConnectionRig {
    std::shared_ptr<vpn::UdpClient> udp_real;
  } rig_;
  std::uint16_t port_ = 0;
  std::unique_ptr<demo::UdpResponders> responders_;
  std::shared_ptr<vpn::VpnManager> manager_;
  std::shared_ptr<connection::ConnectionService> service_;
};

TEST_F(Lifecycle, AStaleSignInIsRenewedAndTheTunnelCarriesTrafficUntilDisconnected) {
  setenv("LIBBOX_PATH", KESTRUNE_DEVCORE_DIR, 1);
  const auto mixed_port = free_port<tcp>();
  rig_.settings.access_token = "stale";
  rig_.settings.proxy_mode = storage::ProxyMode{false, true, mixed_port};
  // One queued renewal is enough: the responder refuses "stale", the service asks for a new
  // sign-in and repeats the key request with "fresh".
  rig_.renewer->answers.push_back(kt::renewed("fresh"));

  run(connection::Procedure::Connect);
  ASSERT_TRUE(std::holds_alternative<app::vpn_state::Connected>(rig_.store.vpn()))
      << std::get<app::vpn_state::Error>(rig_.store.vpn()).message;
  EXPECT_EQ(responders_->counts("127.0.0.2").tokens, (std::vector<std::string>{"stale", "fresh"}));
  EXPECT_EQ(rig_.renewer->calls, 1);

  httplib::Server site;
  site.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  // Binding before the thread starts makes the port number available to the client below.
  const int site_port = site.bind_to_any_port("127.0.0.1");
  std::thread site_thread([&] { site.listen_after_bind(); });
  httplib::Client browser("127.0.0.1", site_port);
  browser.set_proxy("127.0.0.1", mixed_port);
  auto response = browser.Get("/hello");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "hi");

  // The totals must be fetched before disconnecting, since the disconnected store is expected to
  // hold zeroed traffic again.
  run(service_->update_status());
  EXPECT_GT(rig_.store.traffic().upload_total, 0);
  EXPECT_GT(rig_.store.traffic().download_total, 0);

  run(connection::Procedure::Disconnect);
  site.stop();
  site_thread.join();
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(app::vpn_state::Disconnected{}));
  EXPECT_EQ(rig_.store.traffic(), app::TrafficStats{});
  EXPECT_FALSE(manager_->running());
}

// No answer arrives within the 300 ms limit, so the procedure ends in the timeout text. The
// renewer stays unused because a timeout says nothing about the token.
TEST_F(Lifecycle, ASilentKeyServerEndsInTheTimeOutText) {
  responders_->script("127.0.0.2", ScriptedAnswer::Silent);
  run(connection::Procedure::Connect);
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(app::vpn_state::Error{"超时"}));
  EXPECT_EQ(rig_.renewer->calls, 0);
}

TEST_F(Lifecycle, AnExpiredAnswerAfterRenewalShowsTheSecondError) {
  // Scripted answers are used up in order: the first key request gets the expired token and
  // triggers the renewal, the second gets the rejection. The count of 2 shows that no third
  // attempt follows.
  responders_->script("127.0.0.2", ScriptedAnswer::ExpiredToken);
  responders_->script("127.0.0.2", ScriptedAnswer::Rejected);
  rig_.renewer->answers.push_back(kt::renewed("fresh"));
  run(connection::Procedure::Connect);
  EXPECT_EQ(rig_.store.vpn(), app::VpnState(app::vpn_state::Error{"服务器拒绝: access denied"}));
  EXPECT_EQ(rig_.renewer->calls, 1);
  EXPECT_EQ(responders_->counts("127.0.0.2").key_requests, 2u);
}

TEST_F(Lifecycle, ProbesOfTheSelectedServerStoreItsLatency) {
  run(service_->probe_selected());
  ASSERT_TRUE(rig_.store.servers()[0].latency_ms);
  // The latency has to lie below the client's 300 ms limit, as a slower answer would have counted
  // as a timeout.
  EXPECT_LT(*rig_.store.servers()[0].latency_ms, 300u);
  EXPECT_EQ(responders_->counts("127.0.0.2").probes, 1u);
}

// The application's own connection dependencies against the demo service: its sign-in, its
// renewal, and key responders that take only the access tokens it issued and has not expired.
class AgainstTheDemoService : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LIBBOX_PATH", KESTRUNE_DEVCORE_DIR, 1);
    ASSERT_TRUE(service_.start());
    storage_ = storage::Storage::load(storage::StorageDirs{dir_.path() / "config", dir_.path() / "home"},
                                      storage::CipherConfig::from_environment());
    storage_->set_proxy_mode(storage::ProxyMode{false, true, free_port<tcp>()});
    client_.emplace(api::ApiClient::create(storage_, {pool_.get_executor(), nullptr, {}, service_.base_url(), {}}));

    const auto port = free_port<udp>("127.0.0.2");
    responders_ = std::make_unique<demo::UdpResponders>(
        io_.get_executor(), std::vector<demo::UdpServerAddress>{{"127.0.0.2", port, port}},
        [this](const std::string& token) { return service_.accounts().account_for(token).has_value(); });
    auto started = responders_->start();
    ASSERT_TRUE(started) << started.error();
    store_.set_servers(
        {app::ServerInfo{{.name = "Demo 1", .ip = "127.0.0.2", .ping_port = static_cast<std::uint16_t>(port)}, 7, {}}});
    store_.set_selected_server(7);

    manager_ = std::make_shared<vpn::VpnManager>(pool_.get_executor());
    connection_ = std::make_shared<connection::ConnectionService>(
        store_, io_.get_executor(),
        connection::application_connection_deps(*client_, manager_, storage_, 1000ms, vpn::UdpTimeouts{2000ms, 300ms}));
  }
  void TearDown() override {
    if (responders_) responders_->stop();
    io_.restart();
    io_.poll();
  }

  // Runs on the app thread until `task` ends; the responders keep the thread busy meanwhile.
  template <typename T>
  T run(asio::awaitable<T> task) {
    // The optional doubles as the completion flag, so a `false` or an error result still ends the
    // loop.
    std::optional<T> result;
    asio::co_spawn(
        io_, [&]() -> asio::awaitable<void> { result = co_await std::move(task); }, asio::detached);
    while (!result) {
      io_.restart();
      io_.run_one_for(50ms);
    }
    return *result;
  }
  // Empty unless the store holds an error, which lets the assertions append it in any state.
  std::string error_text() const {
    const auto* error = std::get_if<app::vpn_state::Error>(&store_.vpn());
    return error ? error->message : std::string();
  }

  // Members are destroyed in reverse order, so the connection and the responders go before the
  // io_context, pool and demo service they refer to.
  kt::TempDir dir_;
  demo::DemoService service_{demo::DemoService::Options{}};
  asio::io_context io_;
  asio::thread_pool pool_{2};
  app::Store store_{kt::english()};
  std::shared_ptr<storage::Storage> storage_;
  std::optional<api::ApiClient> client_;
  std::unique_ptr<demo::UdpResponders> responders_;
  std::shared_ptr<vpn::VpnManager> manager_;
  std::shared_ptr<connection::ConnectionService> connection_;
};

// Reconnect is offered after five minutes of a dead tunnel, when a short-lived sign-in has
// usually run out: it renews it once, as connect does, instead of failing.
TEST_F(AgainstTheDemoService, ReconnectAfterTheAccessTokenExpiredRenewsOnceAndConnects) {
  ASSERT_TRUE(run(client_->password_login("demo", "demo1234")));
  ASSERT_TRUE(run(connection_->run(connection::Procedure::Connect)));
  ASSERT_TRUE(std::holds_alternative<app::vpn_state::Connected>(store_.vpn())) << error_text();

  // Only the access tokens are expired; the sign-in can still be renewed, which the reconnect
  // below depends on.
  service_.accounts().expire_access_tokens();
  ASSERT_TRUE(run(connection_->run(connection::Procedure::Reconnect)));
  EXPECT_TRUE(std::holds_alternative<app::vpn_state::Connected>(store_.vpn())) << error_text();
  EXPECT_EQ(service_.count("/api/authentication/login_refresh"), 1u);
  // Connect made one key request; reconnect made two, one refused with the expired token and one
  // with the renewed token: 1 + 2 = 3.
  EXPECT_EQ(responders_->counts("127.0.0.2").key_requests, 3u);
  EXPECT_TRUE(manager_->running());

  ASSERT_TRUE(run(connection_->run(connection::Procedure::Disconnect)));
  EXPECT_FALSE(manager_->running());
}

}  // namespace
