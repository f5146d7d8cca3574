#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "app/latency_overlay.hpp"
#include "app/route.hpp"
#include "app/slices.hpp"
#include "app/state.hpp"
#include "storage/storage_data.hpp"
#include "updater/manifest.hpp"
#include "updater/update_state.hpp"

namespace kestrune::app {

// Top-level slices of the published state, each replaced whole in a patch (but those of
// `KESTRUNE_SLICE_PATCHES`, whose patch carries only the turn's changes).
enum class Slice : std::uint8_t {
#define KESTRUNE_SLICE_ENUMERATOR(name, key, value) name,
  KESTRUNE_SLICES(KESTRUNE_SLICE_ENUMERATOR)
#undef KESTRUNE_SLICE_ENUMERATOR
};
#define KESTRUNE_SLICE_ONE(name, key, value) +1
inline constexpr std::size_t slice_count = 0 KESTRUNE_SLICES(KESTRUNE_SLICE_ONE);
#undef KESTRUNE_SLICE_ONE
using SliceSet = std::bitset<slice_count>;

std::string_view slice_key(Slice slice);

// Initial values of the stored preferences (from the settings store).
struct StoreInit {
  storage::Theme theme = storage::Theme::Dark;
  storage::Language language = storage::Language::System;
  bool has_access_token = false;
  std::optional<std::int64_t> selected_server;
  bool auto_select = true;
  storage::ConnectionMode connection_mode = storage::ConnectionMode::Intelligent;
  storage::ProxyMode proxy_mode;
};

// The observable values of the application. Lives on the app thread only. A write that
// changes a value marks its slice; at the end of the app-thread turn `flush` runs the
// watchers of the changed slices (which may write more) and then hands one patch with
// every changed slice to each patch listener.
class Store {
 public:
  // With an executor, the first write of a turn posts the flush; without, call `flush`.
  explicit Store(StoreInit init, std::optional<asio::any_io_executor> executor = std::nullopt);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Route route() const { return route_; }
  void set_route(Route route);
  storage::Theme theme() const { return theme_; }
  void set_theme(storage::Theme theme);
  storage::Language language() const { return language_; }
  void set_language(storage::Language language);
  const nlohmann::json& texts() const { return texts_; }
  void set_texts(nlohmann::json texts);
  const AuthState& auth() const { return auth_; }
  void set_auth(AuthState auth);
  const VpnState& vpn() const { return vpn_; }
  void set_vpn(VpnState vpn);
  const TrafficStats& traffic() const { return traffic_; }
  void set_traffic(TrafficStats traffic);
  const std::vector<ServerInfo>& servers() const { return servers_; }
  void set_servers(std::vector<ServerInfo> servers);
  // False when no entry has that key.
  bool set_server_latency(std::int64_t key, std::optional<std::uint64_t> latency_ms);
  // One write for several entries by list position; positions past the end are skipped.
  void set_latencies_at(std::span<const std::size_t> positions, std::optional<std::uint64_t> latency_ms);
  // The server list page's latencies drawn over its view. Starting a revision empties the
  // overlay (the page has just built its view); a patch carries only the entries changed in
  // the turn, the whole state all of them.
  const LatencyOverlay& latency_overlay() const { return overlay_; }
  void start_latency_overlay(std::uint64_t revision);
  void overlay_row_latency(std::size_t position, ShownLatency shown);
  void overlay_group_latency(const std::string& name, ShownLatency shown);
  std::optional<std::int64_t> selected_server() const { return selected_server_; }
  void set_selected_server(std::optional<std::int64_t> key);
  bool auto_select() const { return auto_select_; }
  void set_auto_select(bool value);
  const UserProfileState& profile() const { return profile_; }
  void set_profile(UserProfileState profile);
  // The updater's state as the interface shows it, and the data of the last check that found
  // work (published as its count and mandatory flag only).
  const updater::UpdateState& update() const { return update_; }
  void set_update(updater::UpdateState update);
  const std::optional<updater::UpdateData>& pending_update() const { return pending_update_; }
  void set_pending_update(std::optional<updater::UpdateData> pending);
  storage::ConnectionMode connection_mode() const { return connection_mode_; }
  void set_connection_mode(storage::ConnectionMode mode);
  storage::ProxyMode proxy_mode() const { return proxy_mode_; }
  void set_proxy_mode(storage::ProxyMode mode);
  bool window_visible() const { return window_visible_; }
  void set_window_visible(bool visible);
  const nlohmann::json& pages() const { return pages_; }
  void set_page_state(const std::string& page, nlohmann::json state);
  void remove_page_state(const std::string& page);

  nlohmann::json slice_json(Slice slice) const;
  // What a patch carries of the slice: its whole value, or for some only the turn's changes.
  nlohmann::json patch_json(Slice slice) const;
  nlohmann::json whole_state() const;

  // Runs at the end of a turn in which a slice of `on` changed; may write the store.
  using Watcher = std::function<void()>;
  using PatchListener = std::function<void(const nlohmann::json& patch)>;
  std::uint64_t watch(SliceSet on, Watcher watcher);
  std::uint64_t listen(PatchListener listener);
  void unsubscribe(std::uint64_t id);

  void flush();
  // The slices changed in the round of watchers now running (empty outside `flush`).
  const SliceSet& changing() const { return changing_; }
  // How many changes have been written so far: equal counts mean nothing changed between.
  std::uint64_t writes() const { return writes_; }

 private:
  void mark(Slice slice);

  std::optional<asio::any_io_executor> executor_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool flush_pending_ = false;
  bool flushing_ = false;
  SliceSet dirty_;
  SliceSet changing_;
  std::uint64_t writes_ = 0;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::pair<SliceSet, Watcher>> watchers_;
  std::map<std::uint64_t, PatchListener> listeners_;

  Route route_ = Route::Home;
  storage::Theme theme_;
  storage::Language language_;
  nlohmann::json texts_ = nlohmann::json::object();
  AuthState auth_;
  VpnState vpn_;
  TrafficStats traffic_;
  std::vector<ServerInfo> servers_;
  // What the next patch sends of the latencies: all (a new list) or the changed positions.
  bool latencies_replaced_ = false;
  std::set<std::size_t> latency_changes_;
  LatencyOverlay overlay_;
  LatencyOverlay overlay_changes_;
  std::optional<std::int64_t> selected_server_;
  bool auto_select_;
  UserProfileState profile_;
  updater::UpdateState update_;
  std::optional<updater::UpdateData> pending_update_;
  storage::ConnectionMode connection_mode_;
  storage::ProxyMode proxy_mode_;
  bool window_visible_ = true;
  nlohmann::json pages_ = nlohmann::json::object();
};

}  // namespace kestrune::app
