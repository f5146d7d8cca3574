// Prints, for the development core and the demo service's key responders on loopback:
// - the floor: one key-exchange round trip plus the core's configuration and start, called directly;
// - Connect pressed (the command the view sends) until the home panel's published status says
//   "Connected", and its margin over the floor (target: floor + 50 ms);
// - the network's return until "Connected" is published again (target: 2 s).
// Medians of several rounds; nothing is asserted.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>

#include "app/store.hpp"
#include "components/connection_panel/panel_view.hpp"
#include "connection/connection_service.hpp"
#include "i18n/translations.hpp"
#include "platform/testing/scripted_system_events.hpp"
#include "recovery/recovery_watcher.hpp"
#include "udp_responders.hpp"
#include "vpn/core_config.hpp"
#include "vpn/udp_client.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// An odd count gives `median` one true middle value: index 7 of the 15 sorted times, with seven on
// each side.
constexpr int rounds = 15;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, so the caller's list keeps its round order. The list must hold at least one value;
// with an even count the upper of the two middle values is returned.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Binding to port 0 makes the kernel pick an unused port. The socket closes on return, which frees
// the number for the responders or the core to bind themselves. Each protocol is tried on the
// loopback address where its port is used later.
std::uint16_t free_port(asio::io_context& io, bool udp_port) {
  if (udp_port) {
    asio::ip::udp::socket s(io, {asio::ip::make_address("127.0.0.2"), 0});
    return s.local_endpoint().port();
  }
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// Fails every renewal at once without touching the network, so no login traffic can enter a
// measured time.
class NoRenewal final : public connection::TokenRenewer {
 public:
  asio::awaitable<std::expected<api::models::LoginResponseModel, api::ApiError>> refresh_token() override {
    co_return std::unexpected(api::ApiError::Network);
  }
};

// Runs the app thread until `done` holds.
template <typename F>
void run_until(asio::io_context& io, F done) {
  // An io_context that ran out of work stays stopped until restart(), and run_one_for would then
  // return without running anything. The 5 ms limit lets `done` be checked again when the change
  // comes from another thread or from the clock alone. The loop has no limit of its own; the
  // connect rounds put theirs into `done`.
  while (!done()) {
    io.restart();
    io.run_one_for(5ms);
  }
}

}  // namespace

int main() {
  // Set before the pool starts its threads, because setenv must not run while another thread reads
  // the environment. The final 1 replaces a value inherited from the shell.
  setenv("LIBBOX_PATH", KESTRUNE_DEVCORE_DIR, 1);
  asio::io_context io;
  asio::thread_pool pool(2);
  const auto key_port = free_port(io, true);
  const auto mixed_port = free_port(io, false);
  demo::UdpResponders responders(io.get_executor(), {{"127.0.0.2", key_port, key_port}},
                                 [](const std::string&) { return true; });
  if (auto started = responders.start(); !started) {
    fmt::print("responders failed: {}\n", started.error());
    return 1;
  }
  auto udp = std::make_shared<vpn::NetworkUdpClient>(vpn::UdpTimeouts{2000ms, 300ms});
  // The floor rounds and the service drive this same manager, so both figures include the same
  // core. Each round has to leave it stopped for the next.
  auto manager = std::make_shared<vpn::VpnManager>(pool.get_executor());
  // The floor takes its proxy mode and cache path from here and the service gets the whole struct,
  // so both start the core with the same values for these.
  connection::ConnectionSettings settings{.access_token = "bench",
                                          .connection_mode = storage::ConnectionMode::Intelligent,
                                          .proxy_mode = storage::ProxyMode{false, true, mixed_port},
                                          .cache_db_path = "/tmp/kestrune-bench-cache.db"};

  // The floor: the same steps without the service, the store or the panel.
  std::vector<double> floor;
  for (int i = 0; i < rounds; ++i) {
    bool done = false;
    auto t0 = Clock::now();
    // The coroutine refers to `done` and `t0` on this loop's stack; waiting for `done` below keeps
    // them alive until it has finished with them.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto keys = co_await udp->request_connection_keys("127.0.0.2", "bench", key_port);
          if (keys) {
            auto document = vpn::build_core_config({.server_address = "127.0.0.2",
                                                    .server_port = 40600,
                                                    .key = keys->key,
                                                    .psk = keys->psk,
                                                    .global_mode = false,
                                                    .proxy_mode = settings.proxy_mode,
                                                    .cache_file_path = settings.cache_db_path},
                                                   vpn::ServiceEndpoints::from_build());
            (void)co_await manager->set_config(std::move(document));
            (void)co_await manager->start();
          }
          // The time is taken before stop(), so stopping is not part of the floor. `done` follows
          // the stop, so the next round begins with a stopped core.
          floor.push_back(ms(Clock::now() - t0));
          (void)co_await manager->stop();
          done = true;
        },
        asio::detached);
    run_until(io, [&] { return done; });
  }

  // The client's path: the service, the store's turn and the panel's view of it.
  app::StoreInit init;
  init.language = i18n::Language::En;
  app::Store store(init, io.get_executor());
  // The 1 after the record is the server's key, by which the next line selects it. The address and
  // `ping_port` are those the responder was given.
  store.set_servers({app::ServerInfo{{.name = "Bench 1", .ip = "127.0.0.2", .ping_port = key_port}, 1, {}}});
  store.set_selected_server(1);
  auto service = std::make_shared<connection::ConnectionService>(
      store, io.get_executor(),
      connection::ConnectionDeps{.manager = manager,
                                 .udp = udp,
                                 .renewer = std::make_shared<NoRenewal>(),
                                 .settings = [&] { return settings; },
                                 .sleeper = std::make_shared<async::SteadySleeper>()});
  const auto tr = i18n::translations(i18n::Language::En);
  std::optional<Clock::time_point> shown;
  // What the bridge hands to the view: the patch of the turn in which the panel says "Connected".
  store.listen([&](const nlohmann::json& patch) {
    if (!patch.contains("vpn")) return;
    auto status = components::status_line(tr, store.vpn());
    if (status.state_class == "connected" && !shown) shown = Clock::now();
  });
  std::vector<double> connect;
  for (int i = 0; i < rounds; ++i) {
    // Cleared before the start, or the previous round's time would end the wait at once.
    shown.reset();
    auto t0 = Clock::now();
    service->start(connection::Procedure::Connect);
    // Success is the published patch, not the store's state: when the store is already Connected,
    // the wait goes on until the listener has seen it. Failure needs an idle service, no
    // connection and more than 5 s gone, so a procedure still running at 6 s is not cut off.
    run_until(io, [&] {
      return shown.has_value() ||
             (!service->busy() && !std::holds_alternative<app::vpn_state::Connected>(store.vpn()) &&
              Clock::now() - t0 > 5s);
    });
    if (!shown) {
      fmt::print("connect failed\n");
      return 1;
    }
    connect.push_back(ms(*shown - t0));
    // Waited out after the time is recorded, so each round starts disconnected and the teardown is
    // not measured.
    service->start(connection::Procedure::Disconnect);
    run_until(io, [&] { return !service->busy(); });
  }

  // The network goes and comes back while connected.
  platform::ScriptedSystemEvents events;
  auto watcher = std::make_shared<recovery::RecoveryWatcher>(io.get_executor(), service);
  watcher->start(events);
  // Gives the watcher a first network to lose. The same description is used on every return, so
  // each round comes back to the network it left.
  events.network({true, "eth0 via 10.0.0.1"});
  service->start(connection::Procedure::Connect);
  run_until(io, [&] { return !service->busy(); });
  std::vector<double> back;
  for (int i = 0; i < rounds; ++i) {
    events.network({false, ""});
    // The loss must have reached the watcher's policy before the network returns, or the two
    // events could be taken as one and there would be nothing to recover from.
    run_until(io, [&] { return watcher->policy().network_gone(); });
    shown.reset();
    auto t0 = Clock::now();
    events.network({true, "eth0 via 10.0.0.1"});
    run_until(io, [&] { return shown.has_value(); });
    // Includes the 300 ms merge window named in the printout: a result of 340 ms means about 40 ms
    // of actual reconnecting.
    back.push_back(ms(*shown - t0));
  }
  service->start(connection::Procedure::Disconnect);
  run_until(io, [&] { return !service->busy(); });
  responders.stop();

  auto f = median(floor), c = median(connect), b = median(back);
  fmt::print("connect floor (key exchange + core start, direct): {:.1f} ms\n", f);
  // With a floor of 20 ms and a connect median of 45 ms this prints floor + 25.0 ms, ratio 2.25
  // and "met", since 45 <= 70.
  fmt::print(
      "Connect pressed -> \"Connected\" published:          {:.1f} ms  (floor + {:.1f} ms, ratio {:.2f}; target floor "
      "+ 50 ms: {})\n",
      c, c - f, c / f, c <= f + 50 ? "met" : "missed");
  fmt::print(
      "network back -> \"Connected\" again:                 {:.1f} ms  (target 2000 ms: {}; of which the merge window "
      "300 ms)\n",
      b, b <= 2000 ? "met" : "missed");
  fmt::print("medians of {} rounds\n", rounds);
  watcher.reset();
  // join() blocks until the pool's threads have run out of work, so it comes after the disconnect
  // has been waited for.
  pool.join();
  return 0;
}
