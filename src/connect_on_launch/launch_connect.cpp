#include "connect_on_launch/launch_connect.hpp"

#include "components/server_display/server_display.hpp"
#include "log/log.hpp"

namespace kestrune::launch {

asio::awaitable<void> connect_on_launch(app::Store& store, std::shared_ptr<connection::ConnectionService> service,
                                        LaunchConnectDeps deps) {
  if (!std::holds_alternative<app::LoggedIn>(store.auth())) co_return;
  if (store.servers().empty()) {
    auto list = co_await deps.api->get_server_list();
    if (!list) {
      // The home page's own loads report a lapsed sign-in; here the launch simply does not connect.
      spdlog::warn("[Launch] Server list unavailable, not connecting: {}", api::to_string(list.error()));
      co_return;
    }
    // The servers page may have filled the list meanwhile; its copy is as good.
    if (store.servers().empty()) {
      std::vector<app::ServerInfo> servers;
      servers.reserve(list->size());
      for (const auto& server : *list) servers.push_back(components::server_info(server));
      store.set_servers(std::move(servers));
    }
  }
  if (store.auto_select()) co_await components::probe_all_servers(deps.probe);

  if (service->busy() || !std::holds_alternative<connection::intent::Disconnected>(service->intent())) co_return;
  if (!std::holds_alternative<app::LoggedIn>(store.auth())) co_return;
  if (components::selected_server(store) == nullptr) {
    spdlog::info("[Launch] No server to connect to");
    co_return;
  }
  spdlog::info("[Launch] Connecting on launch");
  service->start(connection::Procedure::Connect);
}

}  // namespace kestrune::launch
