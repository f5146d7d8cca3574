#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/store.hpp"
#include "components/server_list/server_list_view.hpp"

namespace kestrune::components {

// Publishes the server list page's view. While a probe pass runs, a turn that changed only
// latencies draws the changed rows' and groups' latencies over the view (the store's latency
// overlay) instead of rebuilding a view of a thousand rows; when the last pass ends the view
// is rebuilt, sorted by the new latencies.
class ServerListFeed {
 public:
  using Publish = std::function<void(nlohmann::json view)>;
  // `state` is the page's own state and must outlive the feed.
  ServerListFeed(app::Store& store, const ServerListState& state, Publish publish);
  ~ServerListFeed();
  ServerListFeed(const ServerListFeed&) = delete;
  ServerListFeed& operator=(const ServerListFeed&) = delete;

  void rebuild();
  void pass_started();
  void pass_ended();

 private:
  void changed();
  void overlay();

  app::Store& store_;
  const ServerListState& state_;
  Publish publish_;
  std::uint64_t watch_ = 0;
  std::uint64_t revision_ = 0;
  // The store's write count when the view was last built, its own writes included.
  std::uint64_t built_at_ = 0;
  int passes_ = 0;
  // What the published view shows: each position's latency and, in the region view, the
  // groups and which group each position belongs to.
  std::vector<std::optional<std::uint64_t>> shown_;
  std::vector<ServerGroup> groups_;
  std::vector<std::size_t> group_of_;
};

}  // namespace kestrune::components
