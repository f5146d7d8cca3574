#pragma once

#include <expected>
#include <vector>

#include <asio/awaitable.hpp>

#include "api/api_error.hpp"
#include "api/client.hpp"
#include "api/generated/models/server_models.hpp"
#include "app/state.hpp"

namespace kestrune::components {

// The list request (with the client's renew-once behaviour); the API client in the application.
class ServerListApi {
 public:
  virtual ~ServerListApi() = default;
  virtual asio::awaitable<std::expected<std::vector<api::models::ServerV2>, api::ApiError>> get_server_list() = 0;
};

class ClientServerListApi final : public ServerListApi {
 public:
  explicit ClientServerListApi(api::ApiClient client) : client_(std::move(client)) {}
  asio::awaitable<std::expected<std::vector<api::models::ServerV2>, api::ApiError>> get_server_list() override {
    co_return co_await client_.get_server_list();
  }

 private:
  api::ApiClient client_;
};

// A received server as a list entry: its typed record (ports checked), its key and no latency yet.
app::ServerInfo server_info(const api::models::ServerV2& server);

}  // namespace kestrune::components
