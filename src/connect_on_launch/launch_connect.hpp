#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "app/store.hpp"
#include "components/server_list/latency_probe.hpp"
#include "components/server_list/server_list_api.hpp"
#include "connection/connection_service.hpp"

namespace kestrune::launch {

struct LaunchConnectDeps {
  std::shared_ptr<components::ServerListApi> api;
  // The whole-list pass that, with automatic choice on, selects the fastest server.
  components::ProbeServices probe;
};

// "Connect on launch": for a signed-in user, learns the server list, lets automatic choice
// pick the fastest when it is on (else the stored last server stays selected), then starts
// the ordinary connect. Does nothing when the user already started a procedure meanwhile.
// The caller checks the preference.
asio::awaitable<void> connect_on_launch(app::Store& store, std::shared_ptr<connection::ConnectionService> service,
                                        LaunchConnectDeps deps);

}  // namespace kestrune::launch
