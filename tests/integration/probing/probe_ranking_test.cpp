#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "app/store.hpp"
#include "components/server_list/latency_probe.hpp"
#include "udp_responders.hpp"
#include "vpn/server_key.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kestrune::app::ServerInfo;
using kestrune::app::ServerRecord;

// One spinning thread per core for as long as it lives.
class BusyMachine {
 public:
  BusyMachine() {
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
      spinners_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyMachine() {
    stop_ = true;
    for (auto& t : spinners_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

void hold_thread(std::chrono::milliseconds span) {
  const auto until = Clock::now() + span;
  while (Clock::now() < until) {
  }
}

// The demo's probe responders on their own thread. They stand for servers across the
// network, so they answer on time where the system lets them jump the queue.
class Responders {
 public:
  explicit Responders(std::vector<kestrune::demo::UdpServerAddress> servers)
      : responders_(io_.get_executor(), std::move(servers)) {}
  ~Responders() {
    asio::post(io_, [this] {
      responders_.stop();
      io_.stop();
    });
    if (thread_.joinable()) thread_.join();
  }
  kestrune::demo::UdpResponders& get() { return responders_; }
  void run() {
    thread_ = std::thread([this] {
      sched_param priority{};
      priority.sched_priority = 1;
      (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
      io_.run();
    });
  }

 private:
  asio::io_context io_;
  kestrune::demo::UdpResponders responders_;
  std::thread thread_;
};

// Servers whose answers come a few milliseconds apart, listed slowest first, probed by a
// client whose app thread is slow to get to them: both cores are busy and every redraw of
// the latencies holds the thread for 40 ms, so several answers wait to be read at once.
// Each must still show its own round trip, in the order of the servers' delays, and the
// automatic choice must take the fastest.
TEST(ProbeRanking, AnswersAFewMillisecondsApartAreRankedByTheirRoundTripOnABusyMachine) {
  constexpr std::size_t count = 8;
  constexpr auto spacing = 6ms;
  constexpr auto fastest = 20ms;
  const std::uint16_t port = 47961;
  std::vector<kestrune::demo::UdpServerAddress> addresses;
  std::vector<ServerInfo> servers;
  std::vector<std::chrono::milliseconds> delays;
  for (std::size_t i = 0; i < count; ++i) {
    const auto ip = "127.0.93." + std::to_string(i + 1);
    addresses.push_back({ip, port, port});
    delays.push_back(fastest + spacing * static_cast<int>(count - 1 - i));
    const auto name = "Server " + std::to_string(i);
    servers.push_back({ServerRecord{.name = name, .ip = ip, .ping_port = port}, kestrune::vpn::server_key(name), {}});
  }
  Responders responders(addresses);
  ASSERT_TRUE(responders.get().start());
  for (std::size_t i = 0; i < count; ++i) responders.get().set_behaviour(addresses[i].ip, {delays[i], 0.0});
  responders.run();

  BusyMachine busy;
  asio::io_context app;
  asio::thread_pool pool(1);
  kestrune::app::StoreInit init;
  init.auto_select = true;
  kestrune::app::Store store(init, app.get_executor());
  store.set_servers(servers);
  kestrune::app::SliceSet latencies;
  latencies.set(static_cast<std::size_t>(kestrune::app::Slice::ServerLatencies));
  store.watch(latencies, [] { hold_thread(40ms); });
  kestrune::components::ProbeServices services{
      &store, std::make_shared<kestrune::vpn::NetworkUdpClient>(kestrune::vpn::UdpTimeouts{2s, 2s}), nullptr,
      pool.get_executor()};
  asio::co_spawn(app, kestrune::components::probe_all_servers(services), asio::detached);
  app.run();
  pool.join();

  const auto& measured = store.servers();
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_TRUE(kestrune::app::is_measurement(measured[i].latency_ms)) << measured[i].record.name.value();
    EXPECT_EQ(responders.get().counts(addresses[i].ip).probes, 1u);
  }
  // Listed slowest first: each figure must be strictly below the one before it.
  for (std::size_t i = 1; i < count; ++i) {
    EXPECT_LT(*measured[i].latency_ms, *measured[i - 1].latency_ms)
        << "server " << i << " answered " << spacing.count() << " ms sooner than server " << i - 1;
  }
  EXPECT_EQ(store.selected_server(), measured.back().key);
}

}  // namespace
