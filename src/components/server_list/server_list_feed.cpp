/*
 * Decides whether a store change rebuilds the whole page view or only draws new latencies over it.
 * The store's watch leads to changed(), which picks overlay() or rebuild(); rebuild() records what
 * it published, and overlay() compares the list with that record. Passes are counted because they
 * can overlap.
 */
#include "components/server_list/server_list_feed.hpp"

#include "i18n/translations.hpp"

namespace kestrune::components {
namespace {

app::SliceSet slices(std::initializer_list<app::Slice> list) {
  app::SliceSet set;
  for (auto slice : list) set.set(static_cast<std::size_t>(slice));
  return set;
}

const app::SliceSet latencies = slices({app::Slice::ServerLatencies});
const app::SliceSet shown = slices({app::Slice::Language, app::Slice::Servers, app::Slice::ServerLatencies,
                                    app::Slice::SelectedServer, app::Slice::AutoSelect, app::Slice::Profile});

}  // namespace

ServerListFeed::ServerListFeed(app::Store& store, const ServerListState& state, Publish publish)
    : store_(store), state_(state), publish_(std::move(publish)) {
  watch_ = store_.watch(shown, [this] { changed(); });
}

ServerListFeed::~ServerListFeed() { store_.unsubscribe(watch_); }

void ServerListFeed::rebuild() {
  // The overlay restarts before the view is built, because the view copies the overlay's revision.
  store_.start_latency_overlay(++revision_);
  const auto& servers = store_.servers();
  const auto tr = i18n::translations(store_.language());
  publish_(server_list_view(store_, state_, tr));
  // Taken after publishing, so that writes made by publishing do not cause another rebuild in
  // changed().
  built_at_ = store_.writes();
  shown_.resize(servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i) shown_[i] = servers[i].latency_ms;
  groups_.clear();
  group_of_.clear();
  if (state_.view != ListView::Region) return;
  groups_ = region_groups(servers, tr);
  group_of_.resize(servers.size());
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    for (auto position : groups_[g].members) group_of_[position] = g;
  }
}

void ServerListFeed::pass_started() { ++passes_; }

void ServerListFeed::pass_ended() {
  // With two passes running, the first to end lowers the count to 1 and only the second rebuilds.
  if (passes_ > 0 && --passes_ == 0) rebuild();
}

void ServerListFeed::changed() {
  // Built since the last write (a pass that chose a server and ended in the same turn).
  if (store_.writes() == built_at_) return;
  const bool only_latencies = (store_.changing() & shown & ~latencies).none();
  // shown_ and group_of_ are indexed by list position, so a list of another length needs a
  // rebuild.
  if (passes_ > 0 && only_latencies && shown_.size() == store_.servers().size()) {
    overlay();
  } else {
    rebuild();
  }
}

void ServerListFeed::overlay() {
  const auto& servers = store_.servers();
  const auto tr = i18n::translations(store_.language());
  std::vector<bool> touched(groups_.size(), false);
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (servers[i].latency_ms == shown_[i]) continue;
    shown_[i] = servers[i].latency_ms;
    store_.overlay_row_latency(i, row_ping(tr, shown_[i]));
    // groups_ is empty outside the region view, and group_of_ then has no entries to read.
    if (!groups_.empty()) touched[group_of_[i]] = true;
  }
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    if (touched[g]) store_.overlay_group_latency(groups_[g].name, group_ping(tr, group_best(servers, groups_[g])));
  }
}

}  // namespace kestrune::components
