/*
 * Supplies the doubles and the rig that drive the real connection service without a network, a
 * core library or waiting. Tests queue answers on the fakes, run a procedure to its end on the
 * rig's own context, and then read the store, the panel and the calls the fakes recorded. The
 * fakes are shared between the rig and the service, so a test can change their answers between two
 * procedures.
 */
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "connection/connection_deps.hpp"
#include "connection/connection_service.hpp"
#include "support/run_awaitable.hpp"
#include "vpn/testing/fake_core_library.hpp"
#include "vpn/testing/fake_udp_client.hpp"

namespace kestrune::testing {

// Hands out its answers first in, first out, each one once. With none left it fails with a network
// error, so an unplanned renewal ends in a failure rather than reading an empty queue. The calls
// are counted in both cases.
class ScriptedRenewer final : public connection::TokenRenewer {
 public:
  std::deque<std::expected<api::models::LoginResponseModel, api::ApiError>> answers;
  int calls = 0;
  asio::awaitable<std::expected<api::models::LoginResponseModel, api::ApiError>> refresh_token() override {
    ++calls;
    if (answers.empty()) co_return std::unexpected(api::ApiError::Network);
    auto answer = answers.front();
    answers.pop_front();
    co_return answer;
  }
};

// Sleeps that return at once and are counted: the loops' clock moved by hand.
class CountingSleeper final : public async::Sleeper {
 public:
  // The durations asked for, in order; no time passes for them.
  std::vector<std::chrono::milliseconds> sleeps;
  asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    sleeps.push_back(duration);
    co_return;
  }
};

// A successful renewal. The tests tell its access token apart from token-1 in the default settings
// to see which one a key request used.
inline api::models::LoginResponseModel renewed(std::string access_token) {
  api::models::LoginResponseModel model;
  model.access_token = std::move(access_token);
  model.refresh_token = "refresh-2";
  return model;
}

// A refusal by the key server. The service judges by the message whether the sign-in has expired,
// so the wording passed here decides between a renewal and a plain failure.
inline vpn::UdpClientError rejected(std::string message) {
  return {vpn::UdpClientError::Kind::Rejected, std::move(message)};
}

inline app::StoreInit english() {
  app::StoreInit init;
  init.language = i18n::Language::En;
  return init;
}

inline connection::ConnectionSettings default_settings() {
  connection::ConnectionSettings settings;
  settings.access_token = "token-1";
  settings.cache_db_path = "/tmp/kestrune-cache.db";
  return settings;
}

// The connection service over a fake key exchange, a fake core on a one-thread pool and a store.
struct ConnectionRig {
  asio::io_context io;
  asio::thread_pool pool{1};
  app::Store store{english()};
  std::shared_ptr<vpn::testing::FakeCoreLibrary> core = std::make_shared<vpn::testing::FakeCoreLibrary>();
  std::shared_ptr<vpn::testing::FakeUdpClient> udp = std::make_shared<vpn::testing::FakeUdpClient>();
  std::shared_ptr<ScriptedRenewer> renewer = std::make_shared<ScriptedRenewer>();
  std::shared_ptr<CountingSleeper> sleeper = std::make_shared<CountingSleeper>();
  connection::ConnectionSettings settings = default_settings();
  std::shared_ptr<vpn::VpnManager> manager;
  std::shared_ptr<connection::ConnectionService> service;

  ConnectionRig() {
    // The loader holds its own share of the fake, so the plain pointer it returns stays valid for
    // as long as the loader exists.
    auto fake = core;
    manager = std::make_shared<vpn::VpnManager>(
        pool.get_executor(), [fake]() -> std::expected<vpn::CoreLibrary*, std::string> { return fake.get(); });
    // Must follow the manager, because deps() copies that pointer and would otherwise pass on an
    // empty one.
    service = std::make_shared<connection::ConnectionService>(store, io.get_executor(), deps());
  }
  // Waits for the core calls still on the pool thread before the members they may use are
  // destroyed.
  ~ConnectionRig() { pool.join(); }

  connection::ConnectionDeps deps() {
    return connection::ConnectionDeps{
        .manager = manager,
        .udp = udp,
        .renewer = renewer,
        .settings = [this] { return settings; },
        .sleeper = sleeper,
    };
  }

  // Runs a procedure on the selected server to its end; false when refused.
  bool run(connection::Procedure procedure) { return run_awaitable(io, service->run(procedure)); }

  // The two ports differ on purpose: 41000 takes the key requests and pings, 42000 belongs in the
  // core's config. A mix-up between them shows.
  static app::ServerRecord tokyo() {
    return {.name = "Tokyo 1", .ip = "127.0.0.2", .ping_port = 41000, .connect_port = 42000};
  }
  // Replaces the whole list with this one server, then selects it. The list is set first so that
  // the selected key already has an entry.
  void select(app::ServerRecord record, std::int64_t key = 7) {
    store.set_servers({app::ServerInfo{std::move(record), key, std::nullopt}});
    store.set_selected_server(key);
  }
};

}  // namespace kestrune::testing
