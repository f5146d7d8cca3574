#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "app/page_model.hpp"
#include "components/server_list/latency_probe.hpp"
#include "components/server_list/server_list_api.hpp"
#include "components/server_list/server_list_feed.hpp"
#include "components/server_list/server_list_view.hpp"
#include "platform/url_opener.hpp"
#include "vpn/udp_client.hpp"

namespace kestrune::components {

struct ServerListDeps {
  std::shared_ptr<ServerListApi> api;
  std::shared_ptr<vpn::UdpClient> udp;
  platform::UrlOpener* opener = nullptr;
  std::string web_base_url;
};

// The server list page: loads and measures the servers on every visit, publishes the
// latency and region views, and selects a server (or the fastest) for the home page.
//
// Probe passes run to their end even when the page goes first: their results belong
// to the shared list, which the home page shows too.
class ServerList final : public app::PageModel {
 public:
  ServerList(app::PageContext& context, ServerListDeps deps);
  ~ServerList() override;

  const ServerListState& state() const { return state_; }

  void refresh();
  // False when `index` no longer holds the server with `key` (the list changed meanwhile).
  bool select(std::size_t index, std::int64_t key);
  void auto_select();
  void set_view(ListView view);
  void toggle_group(const std::string& name);
  // False for a name that is no group.
  bool refresh_group(const std::string& name);
  void close_upgrade();
  void upgrade_now();

 private:
  using Alive = std::shared_ptr<bool>;
  enum class Load { Mount, Refresh };
  asio::awaitable<void> load(Alive alive, Load kind);
  // Resumes once the pass has ended, or with the page gone.
  asio::awaitable<void> await_pass(Alive alive);
  void start_pass(std::function<asio::awaitable<void>()> pass, std::function<void()> ended = {});
  ProbeServices probe_services();
  void save_later();
  void add_commands();
  void update(const std::function<void(ServerListState&)>& change);

  ServerListDeps deps_;
  ServerListState state_;
  ServerListFeed feed_;
  Alive alive_ = std::make_shared<bool>(true);
};

app::PageFactory server_list_page(std::function<ServerListDeps(app::PageContext&)> deps);

}  // namespace kestrune::components
