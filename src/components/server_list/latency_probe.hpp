#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "app/settings.hpp"
#include "app/state.hpp"
#include "app/store.hpp"
#include "vpn/udp_client.hpp"

namespace kestrune::components {

// What a probe pass reaches: the shared list and selection, the probe itself, and the
// settings store (with the pool its saves run on) for the automatic choice.
struct ProbeServices {
  app::Store* store = nullptr;
  std::shared_ptr<vpn::UdpClient> udp;
  std::shared_ptr<app::Settings> settings;
  asio::any_io_executor pool;
};

// Probes every listed server once per distinct address and port, all at once, writing each
// answer into the list as it comes; then, with automatic choice on, selects the fastest.
asio::awaitable<void> probe_all_servers(ProbeServices services);

// Probes copies of list entries and writes the i-th answer at positions[i]; the entries
// first go back to unmeasured. No automatic choice.
asio::awaitable<void> probe_servers_at(ProbeServices services, std::vector<app::ServerInfo> servers,
                                       std::vector<std::size_t> positions);

}  // namespace kestrune::components
