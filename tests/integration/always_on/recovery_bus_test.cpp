// Sleep and network changes as logind and NetworkManager announce them on a private system bus
// (python3-dbusmock's templates), seen through the client's GIO watchers, each bring the tunnel
// back exactly once against the demo service's key responders and the development core.
#include <gtest/gtest.h>

#include <cstdlib>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "integration/tunnel/free_port.hpp"
#include "platform/linux/gio_system_events.hpp"
#include "private_bus.hpp"
#include "recovery/recovery_watcher.hpp"
#include "udp_responders.hpp"
#include "unit/connection/connection_doubles.hpp"

namespace kestrune {
namespace {

namespace kt = kestrune::testing;
using namespace std::chrono_literals;
using asio::ip::tcp;
using asio::ip::udp;
using connection::Phase;
using connection::Procedure;

// NetworkManager's global states; GIO counts the network as available above "connected (local)".
constexpr std::uint32_t state_disconnected = 20;
constexpr std::uint32_t state_connected_global = 70;

class RecoveryOnTheBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = new kt::PrivateBus();
    ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
    // NetworkManager's backend of the monitor, which the mock drives; GIO would choose it by
    // itself once NetworkManager owns its name, this makes the choice plain.
    setenv("GIO_USE_NETWORK_MONITOR", "networkmanager", 1);
    ASSERT_TRUE(bus_->start_mock("logind", "org.freedesktop.login1", true));
    ASSERT_TRUE(bus_->start_mock("networkmanager", "org.freedesktop.NetworkManager", true));
  }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }

  void SetUp() override {
    setenv("LIBBOX_PATH", KESTRUNE_DEVCORE_DIR, 1);
    control_ = bus_->connect();
    ASSERT_NE(control_, nullptr);
    set_state(state_connected_global);

    port_ = kt::free_port<udp>("127.0.0.2");
    responders_ = std::make_unique<demo::UdpResponders>(
        rig_.io.get_executor(), std::vector<demo::UdpServerAddress>{{"127.0.0.2", port_, port_}},
        [](const std::string&) { return true; });
    auto started = responders_->start();
    ASSERT_TRUE(started) << started.error();

    auto deps = rig_.deps();
    deps.udp = std::make_shared<vpn::NetworkUdpClient>(vpn::UdpTimeouts{1000ms, 300ms});
    deps.manager = std::make_shared<vpn::VpnManager>(rig_.pool.get_executor());
    rig_.settings.proxy_mode = storage::ProxyMode{false, true, kt::free_port<tcp>()};
    manager_ = deps.manager;
    service_ = std::make_shared<connection::ConnectionService>(rig_.store, rig_.io.get_executor(), deps);
    service_->watch_procedures([this](Procedure procedure, Phase phase) {
      if (procedure == Procedure::Restore && phase == Phase::Finished) ++restores_;
    });
    rig_.select({.name = "Demo 1", .ip = "127.0.0.2", .ping_port = port_});

    events_ = std::make_unique<platform::linux_desktop::GioSystemEvents>();
    watcher_ = std::make_shared<recovery::RecoveryWatcher>(rig_.io.get_executor(), service_,
                                                           recovery::RecoveryTiming{.merge_window = 100ms});
    watcher_->start(*events_);

    bool started_procedure = false;
    asio::co_spawn(
        rig_.io, [&]() -> asio::awaitable<void> { started_procedure = co_await service_->run(Procedure::Connect); },
        asio::detached);
    run_until([&] { return started_procedure; });
    ASSERT_TRUE(std::holds_alternative<app::vpn_state::Connected>(rig_.store.vpn()));
    ASSERT_EQ(responders_->counts("127.0.0.2").key_requests, 1u);
  }
  void TearDown() override {
    watcher_.reset();
    events_.reset();
    if (responders_) responders_->stop();
    if (manager_ && manager_->running()) {
      bool done = false;
      asio::co_spawn(
          rig_.io, [&]() -> asio::awaitable<void> { co_await service_->run(Procedure::Disconnect), done = true; },
          asio::detached);
      run_until([&] { return done; });
    }
    rig_.io.restart();
    rig_.io.poll();
    if (control_) g_object_unref(control_);
  }

  // Runs the app thread until `done` holds (the test's time-out ends a run that never gets there).
  template <typename F>
  void run_until(F done) {
    while (!done()) {
      rig_.io.restart();
      rig_.io.run_one_for(20ms);
    }
  }
  // Runs the app thread until the watcher has nothing pending and no procedure runs, then a
  // little longer, so that a second attempt would have had its chance.
  void settle() {
    run_until([&] {
      return !service_->busy() && !watcher_->policy().due() && !watcher_->policy().attempting() && restores_ > 0;
    });
    auto until = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < until) {
      rig_.io.restart();
      rig_.io.run_one_for(20ms);
    }
  }

  void prepare_for_sleep(bool going) {
    ASSERT_TRUE(kt::call(control_, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                         "EmitSignal",
                         g_variant_new_parsed("('org.freedesktop.login1.Manager', 'PrepareForSleep', 'b', [<%b>])",
                                              static_cast<gboolean>(going))));
  }
  void set_state(std::uint32_t value) {
    ASSERT_TRUE(kt::call(control_, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                         "org.freedesktop.DBus.Mock", "SetGlobalConnectionState", g_variant_new("(u)", value)));
  }

  static kt::PrivateBus* bus_;
  GDBusConnection* control_ = nullptr;
  kt::ConnectionRig rig_;
  std::uint16_t port_ = 0;
  std::unique_ptr<demo::UdpResponders> responders_;
  std::shared_ptr<vpn::VpnManager> manager_;
  std::shared_ptr<connection::ConnectionService> service_;
  std::unique_ptr<platform::linux_desktop::GioSystemEvents> events_;
  std::shared_ptr<recovery::RecoveryWatcher> watcher_;
  int restores_ = 0;
};

kt::PrivateBus* RecoveryOnTheBus::bus_ = nullptr;

TEST_F(RecoveryOnTheBus, ResumeFromSleepReconnectsExactlyOnce) {
  prepare_for_sleep(true);
  run_until([&] { return watcher_->policy().asleep(); });
  prepare_for_sleep(false);
  settle();
  EXPECT_EQ(restores_, 1);
  EXPECT_EQ(responders_->counts("127.0.0.2").key_requests, 2u);
  EXPECT_TRUE(std::holds_alternative<app::vpn_state::Connected>(rig_.store.vpn()));
  EXPECT_TRUE(manager_->running());
}

TEST_F(RecoveryOnTheBus, TheNetworkGoingAndComingBackReconnectsExactlyOnce) {
  set_state(state_disconnected);
  run_until([&] { return watcher_->policy().network_gone(); });
  EXPECT_TRUE(service_->panel().network_down);
  EXPECT_EQ(restores_, 0);

  set_state(state_connected_global);
  settle();
  EXPECT_EQ(restores_, 1);
  EXPECT_FALSE(service_->panel().network_down);
  EXPECT_EQ(responders_->counts("127.0.0.2").key_requests, 2u);
  EXPECT_TRUE(std::holds_alternative<app::vpn_state::Connected>(rig_.store.vpn()));
}

}  // namespace
}  // namespace kestrune
