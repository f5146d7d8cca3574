/*
 * Holds the application state and publishes its changes in batches. A setter compares, stores and
 * marks its slice dirty; the first mark posts a flush to the executor, so several writes in one
 * turn share one patch. The flush first runs the watchers, which may write further slices, and
 * then hands the listeners one patch of everything that changed. Latencies and the overlay also
 * record what changed, so that their patches stay small. No lock is taken here, so calls must not
 * overlap.
 */
#include "app/store.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <asio/post.hpp>

#include "app/state_json.hpp"
#include "i18n/language.hpp"

namespace kestrune::app {
namespace {

// Expanded from the slice table in its order, so an enumerator's number is the index of its key:
// Route is 0 and gives "route".
constexpr std::array<std::string_view, slice_count> slice_keys{
#define KESTRUNE_SLICE_KEY(name, key, value) key,
    KESTRUNE_SLICES(KESTRUNE_SLICE_KEY)
#undef KESTRUNE_SLICE_KEY
};

// Ignores latencies, so a list that differs only in them does not resend the records. Lists of
// different length or order are unequal.
bool same_records(const std::vector<ServerInfo>& a, const std::vector<ServerInfo>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const ServerInfo& x, const ServerInfo& y) { return x.key == y.key && x.record == y.record; });
}

// Watchers that keep rewriting each other are cut off after this many rounds.
constexpr int max_watch_rounds = 8;

// A stored token counts as signed in before the name and id are known; they stay empty and 0 until
// set_auth fills them.
AuthState initial_auth(bool has_token) {
  if (has_token) return LoggedIn{};
  return LoggedOut{};
}

// Reports whether the value really changed. The setters mark a slice only on true, which keeps
// equal writes from causing patches and lets watchers that write the same value settle.
template <class T>
bool assign(T& target, T value) {
  if (target == value) return false;
  target = std::move(value);
  return true;
}

}  // namespace

std::string_view slice_key(Slice slice) { return slice_keys[static_cast<std::size_t>(slice)]; }

// Sets the starting values without marking them, so no patch announces them; whole_state is the
// way to read them. Without an executor nothing is posted, and changes wait until flush is called
// directly.
Store::Store(StoreInit init, std::optional<asio::any_io_executor> executor)
    : executor_(std::move(executor)),
      theme_(init.theme),
      language_(init.language),
      auth_(initial_auth(init.has_access_token)),
      selected_server_(init.selected_server),
      auto_select_(init.auto_select),
      connection_mode_(init.connection_mode),
      proxy_mode_(init.proxy_mode) {}

// A flush may still be queued when the store goes away. Its handler holds a weak pointer to this
// flag and does nothing once the flag is false or gone.
Store::~Store() { *alive_ = false; }

// Three changes in one turn raise writes_ by three but post a single flush.
void Store::mark(Slice slice) {
  ++writes_;
  dirty_.set(static_cast<std::size_t>(slice));
  // During the watcher rounds no post is needed, as the running flush collects the new dirty bits
  // itself.
  if (flush_pending_ || flushing_ || !executor_) return;
  flush_pending_ = true;
  asio::post(*executor_, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (auto a = alive.lock(); a && *a) flush();
  });
}

void Store::set_route(Route route) {
  if (assign(route_, route)) mark(Slice::Route);
}
void Store::set_theme(storage::Theme theme) {
  if (assign(theme_, theme)) mark(Slice::Theme);
}
void Store::set_language(storage::Language language) {
  if (assign(language_, language)) mark(Slice::Language);
}
void Store::set_texts(nlohmann::json texts) {
  if (assign(texts_, std::move(texts))) mark(Slice::Texts);
}
void Store::set_auth(AuthState auth) {
  if (assign(auth_, std::move(auth))) mark(Slice::Auth);
}
void Store::set_vpn(VpnState vpn) {
  if (assign(vpn_, std::move(vpn))) mark(Slice::Vpn);
}
void Store::set_traffic(TrafficStats traffic) {
  if (assign(traffic_, traffic)) mark(Slice::Traffic);
}
// Marks Servers only when a record, a key or the order changed, but the latencies on any
// difference. The comparison has to come before the move, while the old list is still there.
void Store::set_servers(std::vector<ServerInfo> servers) {
  if (servers_ == servers) return;
  if (!same_records(servers_, servers)) mark(Slice::Servers);
  // Latencies are sent by position, so any change to the list sends them all again.
  latencies_replaced_ = true;
  // Marking before the new list is stored works because mark only posts the flush and never runs
  // it inline.
  mark(Slice::ServerLatencies);
  servers_ = std::move(servers);
}
// Returns whether the key is in the list, so an unchanged latency still gives true. The first
// entry with the key is the one updated.
bool Store::set_server_latency(std::int64_t key, std::optional<std::uint64_t> latency_ms) {
  for (std::size_t i = 0; i < servers_.size(); ++i) {
    if (servers_[i].key != key) continue;
    if (assign(servers_[i].latency_ms, latency_ms)) {
      latency_changes_.insert(i);
      mark(Slice::ServerLatencies);
    }
    return true;
  }
  return false;
}
void Store::set_latencies_at(std::span<const std::size_t> positions, std::optional<std::uint64_t> latency_ms) {
  bool changed = false;
  for (auto position : positions) {
    // The range check comes first, so a stale position is skipped before it is used as an index.
    if (position >= servers_.size() || !assign(servers_[position].latency_ms, latency_ms)) continue;
    latency_changes_.insert(position);
    changed = true;
  }
  // One mark covers the whole batch, however many positions changed.
  if (changed) mark(Slice::ServerLatencies);
}
// Does nothing when this revision is already in place and empty. Otherwise the unsent changes are
// replaced too, so rows of the former overlay do not travel under the new revision.
void Store::start_latency_overlay(std::uint64_t revision) {
  if (overlay_.revision == revision && overlay_.empty()) return;
  overlay_ = LatencyOverlay{.revision = revision};
  overlay_changes_ = overlay_;
  mark(Slice::ShownLatencies);
}
// A new row or a different value is recorded in both the overlay and the unsent changes. If row 3
// is set twice in one turn, the patch carries the second value.
void Store::overlay_row_latency(std::size_t position, ShownLatency shown) {
  auto [entry, added] = overlay_.rows.try_emplace(position, shown);
  if (!added && entry->second == shown) return;
  entry->second = shown;
  overlay_changes_.rows.insert_or_assign(position, std::move(shown));
  mark(Slice::ShownLatencies);
}
// Same steps as for a row, keyed by the group's name.
void Store::overlay_group_latency(const std::string& name, ShownLatency shown) {
  auto [entry, added] = overlay_.groups.try_emplace(name, shown);
  if (!added && entry->second == shown) return;
  entry->second = shown;
  overlay_changes_.groups.insert_or_assign(name, std::move(shown));
  mark(Slice::ShownLatencies);
}
void Store::set_selected_server(std::optional<std::int64_t> key) {
  if (assign(selected_server_, key)) mark(Slice::SelectedServer);
}
void Store::set_auto_select(bool value) {
  if (assign(auto_select_, value)) mark(Slice::AutoSelect);
}
void Store::set_profile(UserProfileState profile) {
  if (assign(profile_, std::move(profile))) mark(Slice::Profile);
}
void Store::set_update(updater::UpdateState update) {
  if (assign(update_, std::move(update))) mark(Slice::Update);
}
void Store::set_pending_update(std::optional<updater::UpdateData> pending) {
  if (assign(pending_update_, std::move(pending))) mark(Slice::PendingUpdate);
}
void Store::set_connection_mode(storage::ConnectionMode mode) {
  if (assign(connection_mode_, mode)) mark(Slice::ConnectionMode);
}
void Store::set_proxy_mode(storage::ProxyMode mode) {
  if (assign(proxy_mode_, mode)) mark(Slice::ProxyMode);
}
void Store::set_window_visible(bool visible) {
  if (assign(window_visible_, visible)) mark(Slice::Window);
}
// Replaces the page's state as a whole. Storing null keeps the page's key, unlike
// remove_page_state, and a change to one page sends the states of all pages.
void Store::set_page_state(const std::string& page, nlohmann::json state) {
  auto it = pages_.find(page);
  if (it != pages_.end() && *it == state) return;
  pages_[page] = std::move(state);
  mark(Slice::Pages);
}
void Store::remove_page_state(const std::string& page) {
  if (pages_.erase(page) > 0) mark(Slice::Pages);
}

nlohmann::json Store::slice_json(Slice slice) const {
  switch (slice) {
#define KESTRUNE_SLICE_CASE(name, key, value) \
  case Slice::name:                           \
    return nlohmann::json(value);
    KESTRUNE_SLICES(KESTRUNE_SLICE_CASE)
#undef KESTRUNE_SLICE_CASE
  }
  // Reached only by a value that is no enumerator, since the table gives every slice a case.
  return nullptr;
}

// Slices without an entry in the patch table send their whole value. The others read the change
// records, so this must run before flush clears them.
nlohmann::json Store::patch_json(Slice slice) const {
  switch (slice) {
#define KESTRUNE_SLICE_PATCH_CASE(name, value) \
  case Slice::name:                            \
    return nlohmann::json(value);
    KESTRUNE_SLICE_PATCHES(KESTRUNE_SLICE_PATCH_CASE)
#undef KESTRUNE_SLICE_PATCH_CASE
    default:
      return slice_json(slice);
  }
}

// Reads the current values, including changes whose flush is still waiting; those come again in
// the next patch.
nlohmann::json Store::whole_state() const {
  auto state = nlohmann::json::object();
  for (std::size_t i = 0; i < slice_count; ++i) {
    auto slice = static_cast<Slice>(i);
    state[std::string(slice_key(slice))] = slice_json(slice);
  }
  return state;
}

// Does not call the watcher now; it runs in a flush that changes at least one slice in the set.
std::uint64_t Store::watch(SliceSet on, Watcher watcher) {
  auto id = next_id_++;
  watchers_.emplace(id, std::make_pair(on, std::move(watcher)));
  return id;
}

std::uint64_t Store::listen(PatchListener listener) {
  auto id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

// Watchers and listeners draw ids from one counter, so an id is in at most one map and both can be
// tried. An unknown id does nothing.
void Store::unsubscribe(std::uint64_t id) {
  watchers_.erase(id);
  listeners_.erase(id);
}

void Store::flush() {
  flush_pending_ = false;
  if (flushing_) return;
  flushing_ = true;
  SliceSet changed;
  // If a Theme watcher sets the language, round one handles Theme and round two Language, and both
  // end up in one patch.
  for (int round = 0; dirty_.any() && round < max_watch_rounds; ++round) {
    auto now = std::exchange(dirty_, {});
    changed |= now;
    changing_ = now;
    // Watchers may (un)subscribe while running: walk a snapshot of the ids.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, entry] : watchers_) {
      if ((entry.first & now).any()) ids.push_back(id);
    }
    for (auto id : ids) {
      auto it = watchers_.find(id);
      // A watcher removed by an earlier one in the same round is skipped.
      if (it == watchers_.end()) continue;
      // Called through a copy, because a watcher that unsubscribes itself would otherwise destroy
      // the function while it runs.
      auto fn = it->second.second;
      fn();
    }
  }
  changing_.reset();
  // Slices still dirty after the last allowed round join the patch, though their watchers do not
  // run for them.
  changed |= std::exchange(dirty_, {});
  flushing_ = false;
  // Happens when a direct flush has already sent what a posted one was meant to send.
  if (changed.none()) return;

  // Built after the watchers are done, so a route that the guard moved on appears only with its
  // final value.
  auto patch = nlohmann::json::object();
  for (std::size_t i = 0; i < slice_count; ++i) {
    if (!changed.test(i)) continue;
    auto slice = static_cast<Slice>(i);
    patch[std::string(slice_key(slice))] = patch_json(slice);
  }
  // The change records are cleared before the listeners run, so a write made by a listener is kept
  // for the next patch.
  overlay_changes_ = LatencyOverlay{.revision = overlay_.revision};
  latencies_replaced_ = false;
  latency_changes_.clear();
  // Copies are walked so that listeners may subscribe or unsubscribe while being called; such a
  // change counts from the next patch.
  std::vector<PatchListener> listeners;
  for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
  for (const auto& listener : listeners) listener(patch);
}

}  // namespace kestrune::app
