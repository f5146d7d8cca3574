#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "api/api_error.hpp"
#include "api/client.hpp"
#include "api/generated/models/authentication_models.hpp"
#include "async/sleeper.hpp"
#include "storage/storage.hpp"
#include "storage/storage_data.hpp"
#include "vpn/connection.hpp"
#include "vpn/core_config.hpp"
#include "vpn/udp_client.hpp"

namespace kestrune::connection {

using async::Sleeper;

// The stored values a connection reads, taken fresh for each procedure.
struct ConnectionSettings {
  std::optional<std::string> access_token;
  storage::ConnectionMode connection_mode = storage::ConnectionMode::Intelligent;
  storage::ProxyMode proxy_mode;
  std::string cache_db_path;
};

// Token renewal (which also stores the new tokens); the API client in the application.
class TokenRenewer {
 public:
  virtual ~TokenRenewer() = default;
  virtual asio::awaitable<std::expected<api::models::LoginResponseModel, api::ApiError>> refresh_token() = 0;
};

class ApiTokenRenewer final : public TokenRenewer {
 public:
  explicit ApiTokenRenewer(api::ApiClient client) : client_(std::move(client)) {}
  asio::awaitable<std::expected<api::models::LoginResponseModel, api::ApiError>> refresh_token() override {
    co_return co_await client_.refresh_token();
  }

 private:
  api::ApiClient client_;
};

struct ConnectionDeps {
  std::shared_ptr<vpn::VpnManager> manager;
  std::shared_ptr<vpn::UdpClient> udp;
  std::shared_ptr<TokenRenewer> renewer;
  std::function<ConnectionSettings()> settings;
  std::shared_ptr<async::Sleeper> sleeper;
  std::chrono::milliseconds interval{1000};  // of the status and probe loops
  vpn::ServiceEndpoints endpoints = vpn::ServiceEndpoints::from_build();
};

// The application's dependencies: the API client, the tunnel manager, the network key
// exchange, steady sleeps and the settings store.
// `interval` and `timeouts` default to the product's timing; tests of the whole program shorten them.
ConnectionDeps application_connection_deps(api::ApiClient client, std::shared_ptr<vpn::VpnManager> manager,
                                           std::shared_ptr<storage::Storage> storage,
                                           std::chrono::milliseconds interval = std::chrono::milliseconds(1000),
                                           vpn::UdpTimeouts timeouts = {});

}  // namespace kestrune::connection
