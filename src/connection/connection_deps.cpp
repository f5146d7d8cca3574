/*
 * Builds the `ConnectionDeps` the connection service runs on, with a settings function that reads
 * the storage again on each call, so a renewed token or a changed mode is seen by the next read.
 */
#include "connection/connection_deps.hpp"

#include "vpn/core_config.hpp"

namespace kestrune::connection {

ConnectionDeps application_connection_deps(api::ApiClient client, std::shared_ptr<vpn::VpnManager> manager,
                                           std::shared_ptr<storage::Storage> storage,
                                           std::chrono::milliseconds interval, vpn::UdpTimeouts timeouts) {
  // `endpoints` is not named here, so it takes its default member initializer.
  return ConnectionDeps{
      .manager = std::move(manager),
      .udp = std::make_shared<vpn::NetworkUdpClient>(timeouts),
      .renewer = std::make_shared<ApiTokenRenewer>(std::move(client)),
      .settings =
          [storage] {
            // One snapshot supplies the token and both modes.
            auto data = storage->snapshot();
            return ConnectionSettings{
                .access_token = data.access_token,
                .connection_mode = data.connection_mode,
                .proxy_mode = data.proxy_mode,
                .cache_db_path = vpn::path_text(storage->cache_db_path()),
            };
          },
      .sleeper = std::make_shared<async::SteadySleeper>(),
      .interval = interval,
  };
}

}  // namespace kestrune::connection
